#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::workflow {

// The top-level command "workflow".
command::CommandPtr WorkflowCommand();

}  // namespace vantor::cli::workflow
