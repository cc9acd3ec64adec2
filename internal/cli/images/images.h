#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::images {

// The top-level command "images".
command::CommandPtr ImagesCommand();

}  // namespace vantor::cli::images
