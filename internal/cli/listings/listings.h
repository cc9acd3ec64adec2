#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::listings {

// The top-level command "listings".
command::CommandPtr ListingsCommand();

}  // namespace vantor::cli::listings
