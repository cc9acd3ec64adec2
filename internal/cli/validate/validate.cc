#include "internal/cli/validate/validate.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::validate {

command::CommandPtr ValidateCommand() {
  return shared::NewGroup({.Name = "validate", .ShortUsage = "vantor validate <subcommand> [flags]"});
}

}  // namespace vantor::cli::validate
