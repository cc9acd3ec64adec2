#include "internal/cli/insights/insights.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::insights {

command::CommandPtr InsightsCommand() {
  return shared::NewGroup("insights", "vantor insights <subcommand> [flags]", "Compare trends from official Google Play report exports.", "", {});
}

}  // namespace vantor::cli::insights
