// The "init" command: a project-local .vantor/config.json in the working directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::init {

// The top-level command "init".
command::CommandPtr InitCommand();

}  // namespace vantor::cli::init
