#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::edits {

// The top-level command "edits".
command::CommandPtr EditsCommand();

}  // namespace vantor::cli::edits
