#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::tracks {

// The top-level command "tracks".
command::CommandPtr TracksCommand();

}  // namespace vantor::cli::tracks
