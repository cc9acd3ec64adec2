// The edits family: create, look at, validate, commit and discard an edit of the Play
// Developer API by hand. The tool keeps no record of edit ids: the user passes the id that
// create printed to the next commands with --edit.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::edits {

// The group "edits" with create, get, validate, commit and delete.
command::CommandPtr EditsCommand();

command::CommandPtr CreateCommand();
command::CommandPtr GetCommand();
command::CommandPtr ValidateCommand();
command::CommandPtr CommitCommand();
command::CommandPtr DeleteCommand();

}  // namespace vantor::cli::edits
