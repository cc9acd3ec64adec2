// Group commands: a name, help texts and subcommands; run bare they ask for help.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::shared {

// A group with an empty flag set named name, the shared usage function, and a handler that
// returns the help request (usage printed, exit code 2).
command::CommandPtr NewGroup(const std::string& name, const std::string& short_usage, const std::string& short_help,
                             const std::string& long_help, std::vector<command::CommandPtr> subcommands);

}  // namespace vantor::cli::shared
