#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::onetimeproducts {

// The top-level command "onetimeproducts".
command::CommandPtr OneTimeProductsCommand();

}  // namespace vantor::cli::onetimeproducts
