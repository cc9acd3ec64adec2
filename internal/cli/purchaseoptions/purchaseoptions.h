#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::purchaseoptions {

// The top-level command "purchase-options".
command::CommandPtr PurchaseOptionsCommand();

}  // namespace vantor::cli::purchaseoptions
