#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::completion {

// The top-level command "completion".
command::CommandPtr CompletionCommandWithCatalog(std::function<std::vector<command::CommandPtr>()> all);

}  // namespace vantor::cli::completion
