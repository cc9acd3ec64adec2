#include "internal/cli/purchaseoptions/purchaseoptions.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::purchaseoptions {

command::CommandPtr PurchaseOptionsCommand() {
  return shared::NewGroup("purchase-options", "vantor purchase-options <subcommand> [flags]", "Manage one-time product purchase options.", "", {});
}

}  // namespace vantor::cli::purchaseoptions
