#include "internal/cli/vitals/vitals.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::vitals {

command::CommandPtr VitalsCommand() {
  return shared::NewGroup({.Name = "vitals",
                           .ShortUsage = "vantor vitals <subcommand> [flags]",
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::vitals
