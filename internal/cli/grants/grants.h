#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::grants {

// The top-level command "grants".
command::CommandPtr GrantsCommand();

}  // namespace vantor::cli::grants
