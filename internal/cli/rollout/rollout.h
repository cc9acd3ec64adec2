#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::rollout {

// The top-level command "rollout".
command::CommandPtr RolloutCommand();

}  // namespace vantor::rollout
