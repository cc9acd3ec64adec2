#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::quota {

// The top-level command "quota".
command::CommandPtr QuotaCommand();

}  // namespace vantor::quota
