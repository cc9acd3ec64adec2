#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::releasenotes {

// The top-level command "release-notes".
command::CommandPtr ReleaseNotesCommand();

}  // namespace vantor::cli::releasenotes
