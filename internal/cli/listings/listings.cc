#include "internal/cli/listings/listings.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::listings {

command::CommandPtr ListingsCommand() {
  return shared::NewGroup("listings", "vantor listings <subcommand> [flags]", "Manage store listings in an edit.", "", {});
}

}  // namespace vantor::cli::listings
