#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::verification {

// The top-level command "verification".
command::CommandPtr VerificationCommand();

}  // namespace vantor::verification
