#include "internal/cli/vitals/vitals.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::vitals {

command::CommandPtr VitalsCommand() {
  return shared::NewGroup("vitals", "vantor vitals <subcommand> [flags]", "App vitals: crashes, performance, and error reports.", "", {});
}

}  // namespace vantor::cli::vitals
