#include "internal/cli/generatedapks/generatedapks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::generatedapks {

command::CommandPtr GeneratedAPKsCommand() {
  return shared::NewGroup("generated-apks", "vantor generated-apks <subcommand> [flags]", "Download device-specific APKs generated from app bundles.", "", {});
}

}  // namespace vantor::cli::generatedapks
