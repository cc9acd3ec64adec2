#include "internal/cli/capabilities/capabilities.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::capabilities {

command::CommandPtr CapabilitiesCommand() {
  return shared::NewGroup({.Name = "capabilities", .ShortUsage = "vantor capabilities <subcommand> [flags]"});
}

}  // namespace vantor::cli::capabilities
