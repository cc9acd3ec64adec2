#include "internal/cli/onetimeproducts/onetimeproducts.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::onetimeproducts {

command::CommandPtr OneTimeProductsCommand() {
  return shared::NewGroup("onetimeproducts", "vantor onetimeproducts <subcommand> [flags]", "Manage one-time products (monetization).", "", {});
}

}  // namespace vantor::cli::onetimeproducts
