#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::checks {

// The top-level command "checks".
command::CommandPtr ChecksCommand();

}  // namespace vantor::cli::checks
