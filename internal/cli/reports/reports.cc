#include "internal/cli/reports/reports.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::reports {

command::CommandPtr ReportsCommand() {
  return shared::NewGroup("reports", "vantor reports <subcommand> [flags]", "Download and manage Play Console reports.", "", {});
}

}  // namespace vantor::cli::reports
