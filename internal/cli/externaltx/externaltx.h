#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::externaltx {

// The top-level command "external-transactions".
command::CommandPtr ExternalTxCommand();

}  // namespace vantor::cli::externaltx
