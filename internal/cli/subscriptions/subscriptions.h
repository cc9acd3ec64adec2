#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::subscriptions {

// The top-level command "subscriptions".
command::CommandPtr SubscriptionsCommand();

}  // namespace vantor::cli::subscriptions
