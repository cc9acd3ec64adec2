#include "internal/cli/grants/grants.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::grants {

command::CommandPtr GrantsCommand() {
  return shared::NewGroup("grants", "vantor grants <subcommand> [flags]", "Manage per-app permission grants.", "", {});
}

}  // namespace vantor::cli::grants
