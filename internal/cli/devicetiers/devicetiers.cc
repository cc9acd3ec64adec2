#include "internal/cli/devicetiers/devicetiers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::devicetiers {

command::CommandPtr DeviceTiersCommand() {
  return shared::NewGroup({.Name = "device-tiers", .ShortUsage = "vantor device-tiers <subcommand> [flags]"});
}

}  // namespace vantor::cli::devicetiers
