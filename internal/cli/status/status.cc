#include "internal/cli/status/status.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::status {

command::CommandPtr StatusCommand() {
  return shared::NewGroup({.Name = "status", .ShortUsage = "vantor status <subcommand> [flags]"});
}

}  // namespace vantor::cli::status
