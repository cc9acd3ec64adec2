#include "internal/cli/apks/apks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::apks {

command::CommandPtr APKsCommand() {
  return shared::NewGroup("apks", "vantor apks <subcommand> [flags]", "Manage APKs in an edit.", "", {});
}

}  // namespace vantor::cli::apks
