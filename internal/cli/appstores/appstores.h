#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::appstores {

// The top-level command "app-stores".
command::CommandPtr AppStoresCommand();

}  // namespace vantor::cli::appstores
