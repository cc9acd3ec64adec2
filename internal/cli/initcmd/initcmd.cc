#include "internal/cli/initcmd/initcmd.h"

#include "internal/cli/shared/group.h"

namespace vantor::initcmd {

command::CommandPtr InitCommand() {
  return shared::NewGroup("init", "vantor init <subcommand> [flags]", "Initialize a .vantor/config.json in the current directory.", "", {});
}

}  // namespace vantor::initcmd
