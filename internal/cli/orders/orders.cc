#include "internal/cli/orders/orders.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::orders {

command::CommandPtr OrdersCommand() {
  return shared::NewGroup("orders", "vantor orders <subcommand> [flags]", "Manage orders.", "", {});
}

}  // namespace vantor::cli::orders
