// The command "vantor capabilities": the capability table, filtered, as JSON or a table.
#pragma once

#include <functional>
#include <string_view>

#include "internal/cli/command/command.h"

namespace vantor::cli::capabilities {

// The leaf command "capabilities". Registers the table renderer of a capability list.
// has_command, when given, says whether the running program has a command: a row whose
// command it lacks is shown without one.
command::CommandPtr CapabilitiesCommand(std::function<bool(std::string_view command)> has_command = {});

}  // namespace vantor::cli::capabilities
