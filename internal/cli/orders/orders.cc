#include "internal/cli/orders/orders.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::orders {

command::CommandPtr OrdersCommand() {
  return shared::NewGroup({.Name = "orders", .ShortUsage = "vantor orders <subcommand> [flags]"});
}

}  // namespace vantor::cli::orders
