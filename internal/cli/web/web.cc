#include "internal/cli/web/web.h"

#include "internal/cli/shared/group.h"

namespace vantor::web {

command::CommandPtr WebCommand() {
  return shared::NewGroup("web", "vantor web <subcommand> [flags]", "Open Google Play Console pages in the browser.", "", {});
}

}  // namespace vantor::web
