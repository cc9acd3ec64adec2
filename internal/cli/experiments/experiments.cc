#include "internal/cli/experiments/experiments.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::experiments {

command::CommandPtr ExperimentsCommand() {
  return shared::NewGroup("experiments", "vantor experiments <subcommand> [flags]", "Inspect listing-experiment API support and apply a manually selected winner.", "", {});
}

}  // namespace vantor::cli::experiments
