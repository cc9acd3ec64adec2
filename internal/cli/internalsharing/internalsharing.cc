#include "internal/cli/internalsharing/internalsharing.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::internalsharing {

command::CommandPtr InternalSharingCommand() {
  return shared::NewGroup("internal-sharing", "vantor internal-sharing <subcommand> [flags]", "Quick internal testing without review.", "", {});
}

}  // namespace vantor::cli::internalsharing
