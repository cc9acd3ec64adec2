#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::vitals {

// The top-level command "vitals".
command::CommandPtr VitalsCommand();

}  // namespace vantor::cli::vitals
