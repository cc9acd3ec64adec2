#include "internal/cli/sync/sync.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::sync {

command::CommandPtr SyncCommand() {
  return shared::NewGroup({.Name = "sync", .ShortUsage = "vantor sync <subcommand> [flags]"});
}

}  // namespace vantor::cli::sync
