#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::customapps {

// The top-level command "custom-apps".
command::CommandPtr CustomAppsCommand();
// "custom-apps create": publishes a private APK as a custom app.
command::CommandPtr CreateCommand();

}  // namespace vantor::cli::customapps
