#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::internalsharing {

// The top-level command "internal-sharing".
command::CommandPtr InternalSharingCommand();

}  // namespace vantor::cli::internalsharing
