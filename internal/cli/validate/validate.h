#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::validate {

// The top-level command "validate".
command::CommandPtr ValidateCommand();

}  // namespace vantor::cli::validate
