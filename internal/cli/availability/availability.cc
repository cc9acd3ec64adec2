#include "internal/cli/availability/availability.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::availability {

command::CommandPtr AvailabilityCommand() {
  return shared::NewGroup("availability", "vantor availability <subcommand> [flags]", "Check country availability for tracks.", "", {});
}

}  // namespace vantor::cli::availability
