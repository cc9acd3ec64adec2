#include "internal/cli/rtdn/rtdn.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::rtdn {

command::CommandPtr RtdnCommand() {
  return shared::NewGroup("rtdn", "vantor rtdn <subcommand> [flags]", "Real-Time Developer Notifications: setup, status, decode.", "", {});
}

}  // namespace vantor::cli::rtdn
