#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::preflight {

// The top-level command "preflight".
command::CommandPtr PreflightCommand();

}  // namespace vantor::preflight
