#include "internal/cli/subscriptions/subscriptions.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::subscriptions {

command::CommandPtr SubscriptionsCommand() {
  return shared::NewGroup({.Name = "subscriptions", .ShortUsage = "vantor subscriptions <subcommand> [flags]"});
}

}  // namespace vantor::cli::subscriptions
