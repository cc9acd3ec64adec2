#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"

namespace vantor::apps {

// The top-level command "apps".
command::CommandPtr AppsCommand(runtime::RuntimePtr rt);

}  // namespace vantor::apps
