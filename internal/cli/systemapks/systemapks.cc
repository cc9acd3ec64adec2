#include "internal/cli/systemapks/systemapks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::systemapks {

command::CommandPtr SystemAPKsCommand() {
  return shared::NewGroup("system-apks", "vantor system-apks <subcommand> [flags]", "Create APKs for system image inclusion.", "", {});
}

}  // namespace vantor::cli::systemapks
