#include "internal/cli/subscriptions/subscriptions.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::subscriptions {

command::CommandPtr SubscriptionsCommand() {
  return shared::NewGroup("subscriptions", "vantor subscriptions <subcommand> [flags]", "Manage subscription products.", "", {});
}

}  // namespace vantor::cli::subscriptions
