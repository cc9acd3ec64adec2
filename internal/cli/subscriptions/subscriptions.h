#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::subscriptions {

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
// Creates a subscription; with --auto-convert-regional-prices Google Play converts one base
// price into the regional prices of every base plan first.
command::CommandPtr CreateCommand();
command::CommandPtr UpdateCommand();
command::CommandPtr DeleteCommand();
// Always fails: Google does not support archiving subscriptions. Left out of the group's usage.
command::CommandPtr ArchiveCommand();
command::CommandPtr BatchGetCommand();
command::CommandPtr BatchUpdateCommand();

// The top-level command "subscriptions".
command::CommandPtr SubscriptionsCommand();

}  // namespace vantor::cli::subscriptions
