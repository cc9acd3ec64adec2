#include "internal/cli/apks/apks.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::apks {

command::CommandPtr APKsCommand() {
  return shared::NewGroup({.Name = "apks", .ShortUsage = "vantor apks <subcommand> [flags]"});
}

}  // namespace vantor::cli::apks
