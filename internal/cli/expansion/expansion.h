#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::expansion {

// The top-level command "expansion".
command::CommandPtr ExpansionCommand();

}  // namespace vantor::expansion
