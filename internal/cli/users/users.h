#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::users {

// The top-level command "users": the users of a Google Play developer account and their
// account-wide permissions.
command::CommandPtr UsersCommand();

// Its leaves.
command::CommandPtr ListCommand();
command::CommandPtr CreateCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr DeleteCommand();

}  // namespace vantor::cli::users
