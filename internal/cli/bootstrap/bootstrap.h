#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::bootstrap {

// The top-level command "bootstrap".
command::CommandPtr BootstrapCommand();

}  // namespace vantor::bootstrap
