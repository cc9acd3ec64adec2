#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::promote {

// The top-level command "promote".
command::CommandPtr PromoteCommand();

}  // namespace vantor::promote
