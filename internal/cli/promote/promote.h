#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::promote {

// The top-level leaf "promote": copies the active release of one track to another in an edit
// of its own.
command::CommandPtr PromoteCommand();

}  // namespace vantor::cli::promote
