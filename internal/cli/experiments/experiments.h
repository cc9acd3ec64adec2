#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::experiments {

// The top-level command "experiments".
command::CommandPtr ExperimentsCommand();

}  // namespace vantor::cli::experiments
