#include "internal/cli/experiments/experiments.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::experiments {

command::CommandPtr ExperimentsCommand() {
  return shared::NewGroup({.Name = "experiments", .ShortUsage = "vantor experiments <subcommand> [flags]"});
}

}  // namespace vantor::cli::experiments
