#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::purchases {

// The top-level command "purchases".
command::CommandPtr PurchasesCommand();

}  // namespace vantor::purchases
