#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::details {

// The top-level command "details".
command::CommandPtr DetailsCommand();

}  // namespace vantor::cli::details
