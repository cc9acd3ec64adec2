#include "internal/cli/appsigning/appsigning.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::appsigning {

command::CommandPtr AppSigningCommand() {
  return shared::NewGroup("app-signing", "vantor app-signing <subcommand> [flags]", "Manage enterprise self-hosted Cloud KMS Play App Signing.", "", {});
}

}  // namespace vantor::cli::appsigning
