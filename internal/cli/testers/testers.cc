#include "internal/cli/testers/testers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::testers {

command::CommandPtr TestersCommand() {
  return shared::NewGroup("testers", "vantor testers <subcommand> [flags]", "Manage testers for closed testing tracks.", "", {});
}

}  // namespace vantor::cli::testers
