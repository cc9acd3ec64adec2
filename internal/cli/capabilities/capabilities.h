// The command "vantor capabilities": the capability table, filtered, as JSON or a table.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::capabilities {

// The leaf command "capabilities". Registers the table renderer of a capability list.
command::CommandPtr CapabilitiesCommand();

}  // namespace vantor::cli::capabilities
