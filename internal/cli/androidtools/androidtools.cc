#include "internal/cli/androidtools/androidtools.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::androidtools {

command::CommandPtr AndroidCommand() {
  return shared::NewGroup("android", "vantor android <subcommand> [flags]", "Run optional local Android build, signing, and screenshot helpers.", "", {});
}

}  // namespace vantor::cli::androidtools
