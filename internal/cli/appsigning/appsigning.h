#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::appsigning {

// The top-level command "app-signing".
command::CommandPtr AppSigningCommand();

}  // namespace vantor::cli::appsigning
