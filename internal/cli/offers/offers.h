#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::offers {

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
command::CommandPtr CreateCommand();
// Patches an offer; without --update-mask the mask comes from the JSON's top-level keys.
command::CommandPtr UpdateCommand();
command::CommandPtr ActivateCommand();
command::CommandPtr DeactivateCommand();
command::CommandPtr DeleteCommand();
command::CommandPtr BatchGetCommand();
command::CommandPtr BatchUpdateCommand();
command::CommandPtr BatchUpdateStatesCommand();

// The top-level command "offers".
command::CommandPtr OffersCommand();

}  // namespace vantor::cli::offers
