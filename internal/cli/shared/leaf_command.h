// Leaf commands: the part every leaf shares before its flags and handler are added.
#pragma once

#include <string>

#include "internal/cli/command/command.h"

namespace vantor::cli::shared {

// A command with its name, usage texts, an empty flag set named flag_set_name and the shared
// usage function; the caller binds the flags and sets the handler.
command::CommandPtr NewLeafCommand(std::string name, std::string flag_set_name, std::string short_usage,
                                   std::string short_help, std::string long_help = "");

}  // namespace vantor::cli::shared
