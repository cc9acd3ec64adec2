#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::devicetiers {

// The top-level command "device-tiers".
command::CommandPtr DeviceTiersCommand();
// Its leaves: the first page of configurations, one configuration, a new configuration.
command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
command::CommandPtr CreateCommand();

}  // namespace vantor::cli::devicetiers
