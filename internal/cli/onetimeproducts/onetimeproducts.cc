#include "internal/cli/onetimeproducts/onetimeproducts.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::onetimeproducts {

command::CommandPtr OneTimeProductsCommand() {
  return shared::NewGroup({.Name = "onetimeproducts", .ShortUsage = "vantor onetimeproducts <subcommand> [flags]"});
}

}  // namespace vantor::cli::onetimeproducts
