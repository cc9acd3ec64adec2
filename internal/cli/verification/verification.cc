#include "internal/cli/verification/verification.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::verification {

command::CommandPtr VerificationCommand() {
  return shared::NewGroup("verification", "vantor verification <subcommand> [flags]", "Check official Android developer package-registration status.", "", {});
}

}  // namespace vantor::cli::verification
