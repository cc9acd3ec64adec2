#include "internal/cli/checks/checks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::checks {

command::CommandPtr ChecksCommand() {
  return shared::NewGroup({.Name = "checks",
                           .ShortUsage = "vantor checks <subcommand> [flags]",
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::checks
