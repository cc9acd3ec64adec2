#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::users {

// The top-level command "users".
command::CommandPtr UsersCommand();

}  // namespace vantor::users
