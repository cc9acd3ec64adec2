#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::publish {

// The top-level command "publish".
command::CommandPtr PublishCommand();

}  // namespace vantor::cli::publish
