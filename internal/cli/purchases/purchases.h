#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::purchases {

// The top-level command "purchases".
command::CommandPtr PurchasesCommand();

}  // namespace vantor::cli::purchases
