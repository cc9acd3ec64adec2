#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::pricing {

// The top-level command "pricing".
command::CommandPtr PricingCommand();

}  // namespace vantor::pricing
