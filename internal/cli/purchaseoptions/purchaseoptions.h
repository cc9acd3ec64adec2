#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::purchaseoptions {

command::CommandPtr BatchUpdateStatesCommand();
command::CommandPtr BatchDeleteCommand();

// The top-level command "purchase-options".
command::CommandPtr PurchaseOptionsCommand();

}  // namespace vantor::cli::purchaseoptions
