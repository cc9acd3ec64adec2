#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::offers {

// The top-level command "offers".
command::CommandPtr OffersCommand();

}  // namespace vantor::cli::offers
