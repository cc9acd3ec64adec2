#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::rtdn {

// The top-level command "rtdn".
command::CommandPtr RtdnCommand();

}  // namespace vantor::cli::rtdn
