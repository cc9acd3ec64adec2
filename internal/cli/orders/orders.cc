#include "internal/cli/orders/orders.h"

#include "internal/cli/shared/group.h"

namespace vantor::orders {

command::CommandPtr OrdersCommand() {
  return shared::NewGroup("orders", "vantor orders <subcommand> [flags]", "Manage orders.", "", {});
}

}  // namespace vantor::orders
