#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::systemapks {

// The top-level command "system-apks".
command::CommandPtr SystemAPKsCommand();

}  // namespace vantor::cli::systemapks
