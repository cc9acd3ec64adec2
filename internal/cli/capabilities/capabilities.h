#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::capabilities {

// The top-level command "capabilities".
command::CommandPtr CapabilitiesCommand();

}  // namespace vantor::capabilities
