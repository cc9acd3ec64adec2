#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::apks {

// The top-level command "apks".
command::CommandPtr APKsCommand();

}  // namespace vantor::apks
