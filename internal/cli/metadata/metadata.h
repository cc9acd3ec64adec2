#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::metadata {

// The top-level command "metadata".
command::CommandPtr MetadataCommand();

}  // namespace vantor::cli::metadata
