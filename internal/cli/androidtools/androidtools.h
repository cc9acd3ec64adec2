#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::androidtools {

// The top-level command "android".
command::CommandPtr AndroidCommand();

}  // namespace vantor::cli::androidtools
