#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::baseplans {

command::CommandPtr ActivateCommand();
// Stops new subscriptions to the base plan.
command::CommandPtr DeactivateCommand();
command::CommandPtr DeleteCommand();
// Moves existing subscribers to the base plan's current prices; Google applies the migration.
command::CommandPtr MigratePricesCommand();
command::CommandPtr BatchUpdateStatesCommand();
command::CommandPtr BatchMigratePricesCommand();

// The top-level command "baseplans".
command::CommandPtr BasePlansCommand();

}  // namespace vantor::cli::baseplans
