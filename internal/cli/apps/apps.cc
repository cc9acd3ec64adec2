#include "internal/cli/apps/apps.h"

#include "internal/cli/shared/group.h"

namespace vantor::apps {

command::CommandPtr AppsCommand(runtime::RuntimePtr /*rt*/) {
  return shared::NewGroup("apps", "vantor apps <subcommand> [flags]", "List and manage apps accessible by the service account.", "", {});
}

}  // namespace vantor::apps
