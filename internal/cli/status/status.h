#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::status {

// The top-level leaf "status": one release-health snapshot of an app (the releases of every
// track and a vitals summary of the last seven days with data), or with --watch one per poll
// interval until interrupted. Always JSON.
command::CommandPtr StatusCommand();

}  // namespace vantor::cli::status
