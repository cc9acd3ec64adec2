#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::customapps {

// The top-level command "custom-apps".
command::CommandPtr CustomAppsCommand();

}  // namespace vantor::cli::customapps
