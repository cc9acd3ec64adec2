#include "internal/cli/androidtools/androidtools.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::androidtools {

command::CommandPtr AndroidCommand() {
  return shared::NewGroup({.Name = "android", .ShortUsage = "vantor android <subcommand> [flags]"});
}

}  // namespace vantor::cli::androidtools
