#include "internal/cli/promote/promote.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::promote {

command::CommandPtr PromoteCommand() {
  return shared::NewGroup("promote", "vantor promote <subcommand> [flags]", "Promote a release from one track to another.", "", {});
}

}  // namespace vantor::cli::promote
