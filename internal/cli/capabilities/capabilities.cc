#include "internal/cli/capabilities/capabilities.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::capabilities {

command::CommandPtr CapabilitiesCommand() {
  return shared::NewGroup("capabilities", "vantor capabilities <subcommand> [flags]", "Show policy-aware Google Play workflow capabilities.", "", {});
}

}  // namespace vantor::cli::capabilities
