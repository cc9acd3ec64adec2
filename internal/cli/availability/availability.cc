#include "internal/cli/availability/availability.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::availability {

command::CommandPtr AvailabilityCommand() {
  return shared::NewGroup({.Name = "availability", .ShortUsage = "vantor availability <subcommand> [flags]"});
}

}  // namespace vantor::cli::availability
