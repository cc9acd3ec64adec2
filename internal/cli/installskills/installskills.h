#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::installskills {

// The top-level command "install-skills".
command::CommandPtr InstallSkillsCommand();

}  // namespace vantor::cli::installskills
