#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::grants {

// The top-level command "grants": a user's permissions on one app of the developer account.
command::CommandPtr GrantsCommand();

// Its leaves.
command::CommandPtr CreateCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr DeleteCommand();

}  // namespace vantor::cli::grants
