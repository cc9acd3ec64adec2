#include "internal/cli/release/release.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::release {

command::CommandPtr ReleaseCommand() {
  return shared::NewGroup("release", "vantor release <subcommand> [flags]", "Create a complete release: create edit, upload bundle/apk, configure track, commit.", "", {});
}

}  // namespace vantor::cli::release
