#include "internal/cli/offers/offers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::offers {

command::CommandPtr OffersCommand() {
  return shared::NewGroup({.Name = "offers", .ShortUsage = "vantor offers <subcommand> [flags]"});
}

}  // namespace vantor::cli::offers
