#include "internal/cli/purchases/purchases.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::purchases {

command::CommandPtr PurchasesCommand() {
  return shared::NewGroup({.Name = "purchases", .ShortUsage = "vantor purchases <subcommand> [flags]"});
}

}  // namespace vantor::cli::purchases
