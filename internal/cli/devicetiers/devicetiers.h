#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::devicetiers {

// The top-level command "device-tiers".
command::CommandPtr DeviceTiersCommand();

}  // namespace vantor::cli::devicetiers
