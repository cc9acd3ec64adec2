#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::reports {

// The top-level command "reports".
command::CommandPtr ReportsCommand();

}  // namespace vantor::cli::reports
