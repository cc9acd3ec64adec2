#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::availability {

// The top-level command "availability".
command::CommandPtr AvailabilityCommand();

}  // namespace vantor::cli::availability
