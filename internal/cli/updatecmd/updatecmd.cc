#include "internal/cli/updatecmd/updatecmd.h"

#include "internal/cli/shared/group.h"

namespace vantor::updatecmd {

command::CommandPtr UpdateCommand() {
  return shared::NewGroup("update", "vantor update <subcommand> [flags]", "Update vantor to the latest version.", "", {});
}

}  // namespace vantor::updatecmd
