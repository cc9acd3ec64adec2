#include "internal/cli/notify/notify.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::notify {

command::CommandPtr NotifyCommand() {
  return shared::NewGroup("notify", "vantor notify <subcommand> [flags]", "Send notifications to Slack, Discord, or HTTP webhooks.", "", {});
}

}  // namespace vantor::cli::notify
