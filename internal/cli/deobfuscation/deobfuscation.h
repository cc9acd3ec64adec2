#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::deobfuscation {

// The top-level command "deobfuscation".
command::CommandPtr DeobfuscationCommand();

}  // namespace vantor::cli::deobfuscation
