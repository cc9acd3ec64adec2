#include "internal/cli/rollout/rollout.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::rollout {

command::CommandPtr RolloutCommand() {
  return shared::NewGroup("rollout", "vantor rollout <subcommand> [flags]", "Manage staged rollouts.", "", {});
}

}  // namespace vantor::cli::rollout
