#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::web {

// The top-level command "web".
command::CommandPtr WebCommand();

}  // namespace vantor::web
