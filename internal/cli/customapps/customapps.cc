#include "internal/cli/customapps/customapps.h"

#include "internal/cli/shared/group.h"

namespace vantor::customapps {

command::CommandPtr CustomAppsCommand() {
  return shared::NewGroup("custom-apps", "vantor custom-apps <subcommand> [flags]", "Publish private apps via Managed Google Play (Custom App Publishing API).", "", {});
}

}  // namespace vantor::customapps
