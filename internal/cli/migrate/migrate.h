#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::migrate {

// The top-level command "migrate".
command::CommandPtr MigrateCommand();

}  // namespace vantor::cli::migrate
