#include "internal/cli/expansion/expansion.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::expansion {

command::CommandPtr ExpansionCommand() {
  return shared::NewGroup("expansion", "vantor expansion <subcommand> [flags]", "Manage expansion files (OBB files).", "", {});
}

}  // namespace vantor::cli::expansion
