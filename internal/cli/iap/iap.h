#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::iap {

// The top-level command "iap".
command::CommandPtr IAPCommand();

}  // namespace vantor::cli::iap
