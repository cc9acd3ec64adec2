#include "internal/cli/appstores/appstores.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::appstores {

command::CommandPtr AppStoresCommand() {
  return shared::NewGroup("app-stores", "vantor app-stores <subcommand> [flags]", "Operate official APIs for registered third-party Android app stores.", "", {});
}

}  // namespace vantor::cli::appstores
