#include "internal/cli/bootstrap/bootstrap.h"

#include "internal/cli/shared/group.h"

namespace vantor::bootstrap {

command::CommandPtr BootstrapCommand() {
  return shared::NewGroup("bootstrap", "vantor bootstrap <subcommand> [flags]", "Plan policy-safe initial app setup.", "", {});
}

}  // namespace vantor::bootstrap
