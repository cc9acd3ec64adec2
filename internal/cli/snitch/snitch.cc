#include "internal/cli/snitch/snitch.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::snitch {

command::CommandPtr SnitchCommand(const std::string& /*version_line*/) {
  return shared::NewGroup({.Name = "snitch", .ShortUsage = "vantor snitch <subcommand> [flags]"});
}

}  // namespace vantor::cli::snitch
