#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::schema {

// The top-level command "schema".
command::CommandPtr SchemaCommand();

}  // namespace vantor::cli::schema
