#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::promote {

// The top-level command "promote".
command::CommandPtr PromoteCommand();

}  // namespace vantor::cli::promote
