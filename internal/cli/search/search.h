#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::search {

// The top-level command "search".
command::CommandPtr SearchCommand(std::function<std::vector<command::CommandPtr>()> all);

}  // namespace vantor::search
