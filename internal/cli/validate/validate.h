#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::validate {

// The top-level command "validate".
command::CommandPtr ValidateCommand();

}  // namespace vantor::validate
