#include "internal/cli/baseplans/baseplans.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::baseplans {

command::CommandPtr BasePlansCommand() {
  return shared::NewGroup("baseplans", "vantor baseplans <subcommand> [flags]", "Manage subscription base plans.", "", {});
}

}  // namespace vantor::cli::baseplans
