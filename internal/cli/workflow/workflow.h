#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::workflow {

// The top-level command "workflow".
command::CommandPtr WorkflowCommand();

}  // namespace vantor::workflow
