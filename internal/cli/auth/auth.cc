#include "internal/cli/auth/auth.h"

#include "internal/cli/shared/group.h"

namespace vantor::auth {

command::CommandPtr AuthCommand() {
  return shared::NewGroup("auth", "vantor auth <subcommand> [flags]", "Manage Google Play authentication.", "", {});
}

command::CommandPtr SetupCommand() {
  return shared::NewGroup("setup", "vantor setup <subcommand> [flags]", "Set up Google Play authentication end-to-end.", "", {});
}

}  // namespace vantor::auth
