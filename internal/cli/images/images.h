#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::images {

// The top-level command "images".
command::CommandPtr ImagesCommand();

}  // namespace vantor::images
