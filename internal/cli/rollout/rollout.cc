#include "internal/cli/rollout/rollout.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::rollout {

command::CommandPtr RolloutCommand() {
  return shared::NewGroup({.Name = "rollout", .ShortUsage = "vantor rollout <subcommand> [flags]"});
}

}  // namespace vantor::cli::rollout
