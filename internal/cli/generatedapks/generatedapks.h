#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::generatedapks {

// The top-level command "generated-apks".
command::CommandPtr GeneratedAPKsCommand();

}  // namespace vantor::cli::generatedapks
