#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::search {

// The top-level command "search".
command::CommandPtr SearchCommand(std::function<std::vector<command::CommandPtr>()> all);

}  // namespace vantor::cli::search
