#include "internal/cli/purchases/purchases.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::purchases {

command::CommandPtr PurchasesCommand() {
  return shared::NewGroup("purchases", "vantor purchases <subcommand> [flags]", "Verify and manage purchases.", "", {});
}

}  // namespace vantor::cli::purchases
