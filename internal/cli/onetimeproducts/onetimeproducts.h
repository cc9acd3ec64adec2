#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::onetimeproducts {

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
// Creates the product or updates it when it exists (a patch with allowMissing); with
// --auto-convert-regional-prices Google Play converts one base price into the regional prices
// of every purchase option first.
command::CommandPtr CreateCommand();
command::CommandPtr PatchCommand();
command::CommandPtr DeleteCommand();
command::CommandPtr BatchGetCommand();
command::CommandPtr BatchUpdateCommand();
command::CommandPtr BatchDeleteCommand();

// The top-level command "onetimeproducts".
command::CommandPtr OneTimeProductsCommand();

}  // namespace vantor::cli::onetimeproducts
