#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::iap {

// The top-level command "iap".
command::CommandPtr IAPCommand();

}  // namespace vantor::iap
