#include "internal/cli/bundles/bundles.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::bundles {

command::CommandPtr BundlesCommand() {
  return shared::NewGroup("bundles", "vantor bundles <subcommand> [flags]", "Manage app bundles in an edit.", "", {});
}

}  // namespace vantor::cli::bundles
