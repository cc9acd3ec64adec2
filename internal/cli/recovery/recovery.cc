#include "internal/cli/recovery/recovery.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::recovery {

command::CommandPtr RecoveryCommand() {
  return shared::NewGroup({.Name = "recovery", .ShortUsage = "vantor recovery <subcommand> [flags]"});
}

}  // namespace vantor::cli::recovery
