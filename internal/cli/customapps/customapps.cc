#include "internal/cli/customapps/customapps.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::customapps {

command::CommandPtr CustomAppsCommand() {
  return shared::NewGroup("custom-apps", "vantor custom-apps <subcommand> [flags]", "Publish private apps via Managed Google Play (Custom App Publishing API).", "", {});
}

}  // namespace vantor::cli::customapps
