#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::games {

// The top-level command "games".
command::CommandPtr GamesCommand();

}  // namespace vantor::games
