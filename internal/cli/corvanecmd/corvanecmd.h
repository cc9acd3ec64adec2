#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::corvanecmd {

// The top-level command "accounts".
command::CommandPtr AccountsCommand();

// The top-level command "app".
command::CommandPtr AppCommand();

}  // namespace vantor::corvanecmd
