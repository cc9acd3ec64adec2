#include "internal/cli/integrity/integrity.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::integrity {

command::CommandPtr IntegrityCommand() {
  return shared::NewGroup({.Name = "integrity", .ShortUsage = "vantor integrity <subcommand> [flags]"});
}

}  // namespace vantor::cli::integrity
