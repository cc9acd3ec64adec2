#include "internal/cli/insights/insights.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::insights {

command::CommandPtr InsightsCommand() {
  return shared::NewGroup({.Name = "insights", .ShortUsage = "vantor insights <subcommand> [flags]"});
}

}  // namespace vantor::cli::insights
