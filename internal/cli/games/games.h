#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::games {

// The top-level command "games".
command::CommandPtr GamesCommand();

}  // namespace vantor::cli::games
