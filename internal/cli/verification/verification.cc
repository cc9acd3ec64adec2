#include "internal/cli/verification/verification.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::verification {

command::CommandPtr VerificationCommand() {
  return shared::NewGroup({.Name = "verification", .ShortUsage = "vantor verification <subcommand> [flags]"});
}

}  // namespace vantor::cli::verification
