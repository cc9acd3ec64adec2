#include "internal/cli/auth/auth.h"

#include "internal/cli/shared/group.h"

namespace vantor::auth {

command::CommandPtr newSetupCommand(const std::string& flag_set_name, const std::string& usage) {
  auto c = shared::NewGroup("setup", usage, "Set up Google Play authentication end-to-end.", "", {});
  c->FlagSet = std::make_shared<flag::FlagSet>(flag_set_name);
  return c;
}

command::CommandPtr SetupCommand() {
  return shared::NewGroup("setup", "vantor setup <subcommand> [flags]", "Set up Google Play authentication end-to-end.", "", {});
}

}  // namespace vantor::auth
