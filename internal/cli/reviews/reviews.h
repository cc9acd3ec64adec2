#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::reviews {

// The top-level command "reviews".
command::CommandPtr ReviewsCommand();

}  // namespace vantor::cli::reviews
