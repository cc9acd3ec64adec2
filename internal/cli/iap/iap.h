#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::iap {

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
command::CommandPtr CreateCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr PatchCommand();
command::CommandPtr DeleteCommand();
command::CommandPtr BatchGetCommand();
// Wraps each product of a JSON array in an update request of one batch.
command::CommandPtr BatchUpdateCommand();
command::CommandPtr BatchDeleteCommand();

// The top-level command "iap".
command::CommandPtr IAPCommand();

}  // namespace vantor::cli::iap
