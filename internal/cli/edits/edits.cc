#include "internal/cli/edits/edits.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::edits {

command::CommandPtr EditsCommand() {
  return shared::NewGroup("edits", "vantor edits <subcommand> [flags]", "Manage Google Play app edits.", "", {});
}

}  // namespace vantor::cli::edits
