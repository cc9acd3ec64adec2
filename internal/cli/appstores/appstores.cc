#include "internal/cli/appstores/appstores.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::appstores {

command::CommandPtr AppStoresCommand() {
  return shared::NewGroup({.Name = "app-stores", .ShortUsage = "vantor app-stores <subcommand> [flags]"});
}

}  // namespace vantor::cli::appstores
