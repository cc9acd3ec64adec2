#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::release {

// The top-level command "release".
command::CommandPtr ReleaseCommand();

}  // namespace vantor::cli::release
