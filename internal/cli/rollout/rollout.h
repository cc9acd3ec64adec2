#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::rollout {

// The top-level command "rollout".
command::CommandPtr RolloutCommand();

}  // namespace vantor::cli::rollout
