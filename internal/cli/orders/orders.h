#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::orders {

// The top-level command "orders".
command::CommandPtr OrdersCommand();

}  // namespace vantor::cli::orders
