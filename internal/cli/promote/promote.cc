#include "internal/cli/promote/promote.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::promote {

command::CommandPtr PromoteCommand() {
  return shared::NewGroup({.Name = "promote", .ShortUsage = "vantor promote <subcommand> [flags]"});
}

}  // namespace vantor::cli::promote
