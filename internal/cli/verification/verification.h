#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::verification {

// The top-level command "verification".
command::CommandPtr VerificationCommand();

}  // namespace vantor::cli::verification
