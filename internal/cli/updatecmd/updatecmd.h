#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::updatecmd {

// The top-level command "update".
command::CommandPtr UpdateCommand();

}  // namespace vantor::updatecmd
