// The orders family: read one order or up to a thousand at once, refund an order (optionally
// revoking what it granted), and submit the developer's explicit preference for a pending
// refund review. The tool decides nothing about a refund: it checks the request the user gives
// and passes it on.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::orders {

// The top-level command "orders" with get, batch-get, refund and review-refund.
command::CommandPtr OrdersCommand();

command::CommandPtr GetCommand();
command::CommandPtr BatchGetCommand();
command::CommandPtr RefundCommand();
command::CommandPtr ReviewRefundCommand();

}  // namespace vantor::cli::orders
