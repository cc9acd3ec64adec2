#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::integrity {

// The top-level command "integrity".
command::CommandPtr IntegrityCommand();

}  // namespace vantor::cli::integrity
