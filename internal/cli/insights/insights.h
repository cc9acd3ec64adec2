#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::insights {

// The top-level command "insights".
command::CommandPtr InsightsCommand();

}  // namespace vantor::cli::insights
