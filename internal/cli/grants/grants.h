#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::grants {

// The top-level command "grants".
command::CommandPtr GrantsCommand();

}  // namespace vantor::grants
