#include "internal/cli/baseplans/baseplans.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::baseplans {

command::CommandPtr BasePlansCommand() {
  return shared::NewGroup({.Name = "baseplans", .ShortUsage = "vantor baseplans <subcommand> [flags]"});
}

}  // namespace vantor::cli::baseplans
