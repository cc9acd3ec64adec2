#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::testers {

// The top-level command "testers".
command::CommandPtr TestersCommand();

}  // namespace vantor::cli::testers
