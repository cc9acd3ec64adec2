#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::recovery {

// The top-level command "recovery".
command::CommandPtr RecoveryCommand();

}  // namespace vantor::recovery
