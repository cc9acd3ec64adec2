#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::experiments {

// The top-level command "experiments".
command::CommandPtr ExperimentsCommand();

}  // namespace vantor::experiments
