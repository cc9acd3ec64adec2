#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::pricing {

// The top-level command "pricing".
command::CommandPtr PricingCommand();

}  // namespace vantor::cli::pricing
