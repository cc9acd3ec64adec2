#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::auth {

// The top-level command "auth".
command::CommandPtr AuthCommand();

// The top-level command "setup".
command::CommandPtr SetupCommand();

}  // namespace vantor::auth
