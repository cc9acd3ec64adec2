#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::users {

// The top-level command "users".
command::CommandPtr UsersCommand();

}  // namespace vantor::cli::users
