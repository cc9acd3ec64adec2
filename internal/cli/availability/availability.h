#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::availability {

// The group "availability": the countries in which a track's release is available, read
// inside an edit given by --edit.
command::CommandPtr AvailabilityCommand();

command::CommandPtr GetCommand();

}  // namespace vantor::cli::availability
