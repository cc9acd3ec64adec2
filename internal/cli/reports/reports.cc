#include "internal/cli/reports/reports.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::reports {

command::CommandPtr ReportsCommand() {
  return shared::NewGroup({.Name = "reports", .ShortUsage = "vantor reports <subcommand> [flags]"});
}

}  // namespace vantor::cli::reports
