#include "internal/cli/corvanecmd/corvanecmd.h"

#include "internal/cli/shared/group.h"

namespace vantor::corvanecmd {

command::CommandPtr AccountsCommand() {
  return shared::NewGroup("accounts", "vantor accounts <subcommand> [flags]", "List the Google Play accounts the Team publishes with (through Corvane).", "", {});
}

command::CommandPtr AppCommand() {
  return shared::NewGroup("app", "vantor app <subcommand> [flags]", "Check that the Android app is in Play Console.", "", {});
}

}  // namespace vantor::corvanecmd
