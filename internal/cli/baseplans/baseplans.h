#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::baseplans {

// The top-level command "baseplans".
command::CommandPtr BasePlansCommand();

}  // namespace vantor::baseplans
