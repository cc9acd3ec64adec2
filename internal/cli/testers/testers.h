#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::testers {

// The group "testers": get, update and patch of the Google Groups that test a track, inside an
// edit given by --edit.
command::CommandPtr TestersCommand();

command::CommandPtr GetCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr PatchCommand();

}  // namespace vantor::cli::testers
