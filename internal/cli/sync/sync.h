#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::sync {

// The top-level command "sync".
command::CommandPtr SyncCommand();

}  // namespace vantor::cli::sync
