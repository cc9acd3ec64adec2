#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::reports {

// The top-level command "reports".
command::CommandPtr ReportsCommand();

}  // namespace vantor::reports
