#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::recovery {

// The top-level command "recovery".
command::CommandPtr RecoveryCommand();

}  // namespace vantor::cli::recovery
