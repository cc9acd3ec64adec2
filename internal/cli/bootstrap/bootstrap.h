#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::bootstrap {

// The top-level command "bootstrap": the group with its one subcommand, plan.
command::CommandPtr BootstrapCommand();

// The leaf "bootstrap plan": builds and prints the offline hand-off plan.
command::CommandPtr PlanCommand();

}  // namespace vantor::cli::bootstrap
