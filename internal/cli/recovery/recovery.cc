#include "internal/cli/recovery/recovery.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::recovery {

command::CommandPtr RecoveryCommand() {
  return shared::NewGroup("recovery", "vantor recovery <subcommand> [flags]", "Manage app recovery actions.", "", {});
}

}  // namespace vantor::cli::recovery
