#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::purchaseoptions {

// The top-level command "purchase-options".
command::CommandPtr PurchaseOptionsCommand();

}  // namespace vantor::purchaseoptions
