#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::datasafety {

// The top-level command "data-safety".
command::CommandPtr DataSafetyCommand();

}  // namespace vantor::cli::datasafety
