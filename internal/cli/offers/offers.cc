#include "internal/cli/offers/offers.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::offers {

command::CommandPtr OffersCommand() {
  return shared::NewGroup("offers", "vantor offers <subcommand> [flags]", "Manage subscription offers (trials, introductory prices).", "", {});
}

}  // namespace vantor::cli::offers
