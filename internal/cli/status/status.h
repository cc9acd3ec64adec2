#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::status {

// The top-level command "status".
command::CommandPtr StatusCommand();

}  // namespace vantor::cli::status
