#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::snitch {

// The top-level command "snitch".
command::CommandPtr SnitchCommand(const std::string& version_line);

}  // namespace vantor::cli::snitch
