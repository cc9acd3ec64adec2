#include "internal/cli/validate/validate.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::validate {

command::CommandPtr ValidateCommand() {
  return shared::NewGroup("validate", "vantor validate <subcommand> [flags]", "Canonical Google Play release-readiness report.", "", {});
}

}  // namespace vantor::cli::validate
