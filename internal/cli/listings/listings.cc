#include "internal/cli/listings/listings.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::listings {

command::CommandPtr ListingsCommand() {
  return shared::NewGroup({.Name = "listings", .ShortUsage = "vantor listings <subcommand> [flags]"});
}

}  // namespace vantor::cli::listings
