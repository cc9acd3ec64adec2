#include "internal/cli/integrity/integrity.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::integrity {

command::CommandPtr IntegrityCommand() {
  return shared::NewGroup("integrity", "vantor integrity <subcommand> [flags]", "Decode Play Integrity tokens and manage restricted Device Recall state.", "", {});
}

}  // namespace vantor::cli::integrity
