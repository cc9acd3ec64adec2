#include "internal/cli/notify/notify.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::notify {

command::CommandPtr NotifyCommand() {
  return shared::NewGroup({.Name = "notify", .ShortUsage = "vantor notify <subcommand> [flags]"});
}

}  // namespace vantor::cli::notify
