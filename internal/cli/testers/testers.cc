#include "internal/cli/testers/testers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::testers {

command::CommandPtr TestersCommand() {
  return shared::NewGroup({.Name = "testers", .ShortUsage = "vantor testers <subcommand> [flags]"});
}

}  // namespace vantor::cli::testers
