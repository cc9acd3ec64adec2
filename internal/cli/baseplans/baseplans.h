#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::baseplans {

// The top-level command "baseplans".
command::CommandPtr BasePlansCommand();

}  // namespace vantor::cli::baseplans
