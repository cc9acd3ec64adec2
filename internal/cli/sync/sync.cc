#include "internal/cli/sync/sync.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::sync {

command::CommandPtr SyncCommand() {
  return shared::NewGroup("sync", "vantor sync <subcommand> [flags]", "Sync metadata between local directory and Play Store.", "", {});
}

}  // namespace vantor::cli::sync
