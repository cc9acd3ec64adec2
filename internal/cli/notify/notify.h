#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::notify {

// The top-level command "notify".
command::CommandPtr NotifyCommand();

}  // namespace vantor::cli::notify
