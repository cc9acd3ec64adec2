#include "internal/cli/snitch/snitch.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::snitch {

command::CommandPtr SnitchCommand(const std::string& /*version_line*/) {
  return shared::NewGroup("snitch", "vantor snitch <subcommand> [flags]", "Report CLI friction as a GitHub issue.", "", {});
}

}  // namespace vantor::cli::snitch
