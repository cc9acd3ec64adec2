#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::bundles {

// The top-level command "bundles".
command::CommandPtr BundlesCommand();

}  // namespace vantor::cli::bundles
