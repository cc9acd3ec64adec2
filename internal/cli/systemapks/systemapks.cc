#include "internal/cli/systemapks/systemapks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::systemapks {

command::CommandPtr SystemAPKsCommand() {
  return shared::NewGroup({.Name = "system-apks", .ShortUsage = "vantor system-apks <subcommand> [flags]"});
}

}  // namespace vantor::cli::systemapks
