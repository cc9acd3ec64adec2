#include "internal/cli/checks/checks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::checks {

command::CommandPtr ChecksCommand() {
  return shared::NewGroup("checks", "vantor checks <subcommand> [flags]", "Analyze app privacy, compliance, and AI safety with the Google Checks API.", "", {});
}

}  // namespace vantor::cli::checks
