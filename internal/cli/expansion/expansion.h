#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::expansion {

// The top-level command "expansion".
command::CommandPtr ExpansionCommand();

}  // namespace vantor::cli::expansion
