#include "internal/cli/datasafety/datasafety.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::datasafety {

command::CommandPtr DataSafetyCommand() {
  return shared::NewGroup({.Name = "data-safety", .ShortUsage = "vantor data-safety <subcommand> [flags]"});
}

}  // namespace vantor::cli::datasafety
