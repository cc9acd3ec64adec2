#include "internal/cli/purchaseoptions/purchaseoptions.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::purchaseoptions {

command::CommandPtr PurchaseOptionsCommand() {
  return shared::NewGroup({.Name = "purchase-options", .ShortUsage = "vantor purchase-options <subcommand> [flags]"});
}

}  // namespace vantor::cli::purchaseoptions
