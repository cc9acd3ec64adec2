#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::capabilities {

// The top-level command "capabilities".
command::CommandPtr CapabilitiesCommand();

}  // namespace vantor::cli::capabilities
