#include "internal/cli/datasafety/datasafety.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::datasafety {

command::CommandPtr DataSafetyCommand() {
  return shared::NewGroup("data-safety", "vantor data-safety <subcommand> [flags]", "Manage data safety declarations.", "", {});
}

}  // namespace vantor::cli::datasafety
