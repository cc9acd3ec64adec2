#include "internal/cli/devicetiers/devicetiers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::devicetiers {

command::CommandPtr DeviceTiersCommand() {
  return shared::NewGroup("device-tiers", "vantor device-tiers <subcommand> [flags]", "Manage device tier configurations.", "", {});
}

}  // namespace vantor::cli::devicetiers
