#include "internal/cli/status/status.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::status {

command::CommandPtr StatusCommand() {
  return shared::NewGroup("status", "vantor status <subcommand> [flags]", "Show a deterministic release-health snapshot.", "", {});
}

}  // namespace vantor::cli::status
