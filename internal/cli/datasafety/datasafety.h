#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::datasafety {

// Sends the app's data safety declaration, given as JSON, to the application.
command::CommandPtr UpdateCommand();

// The top-level command "data-safety".
command::CommandPtr DataSafetyCommand();

}  // namespace vantor::cli::datasafety
