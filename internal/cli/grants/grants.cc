#include "internal/cli/grants/grants.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::grants {

command::CommandPtr GrantsCommand() {
  return shared::NewGroup({.Name = "grants", .ShortUsage = "vantor grants <subcommand> [flags]"});
}

}  // namespace vantor::cli::grants
