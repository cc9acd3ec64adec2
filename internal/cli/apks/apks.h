#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::apks {

// The top-level command "apks".
command::CommandPtr APKsCommand();

}  // namespace vantor::cli::apks
