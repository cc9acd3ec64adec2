#include "internal/cli/internalsharing/internalsharing.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::internalsharing {

command::CommandPtr InternalSharingCommand() {
  return shared::NewGroup({.Name = "internal-sharing", .ShortUsage = "vantor internal-sharing <subcommand> [flags]"});
}

}  // namespace vantor::cli::internalsharing
