#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::details {

command::CommandPtr GetCommand();
// Replaces the app details of an edit with the --json document or the field flags given.
command::CommandPtr UpdateCommand();
// Changes the members of the app details that the --json document or the field flags give.
command::CommandPtr PatchCommand();

// The top-level command "details".
command::CommandPtr DetailsCommand();

}  // namespace vantor::cli::details
