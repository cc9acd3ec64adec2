#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::docs {

// The top-level command "docs".
command::CommandPtr DocsCommandWithRoot(std::function<command::CommandPtr()> root);

}  // namespace vantor::cli::docs
