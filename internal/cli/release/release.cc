#include "internal/cli/release/release.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::release {

command::CommandPtr ReleaseCommand() {
  return shared::NewGroup({.Name = "release", .ShortUsage = "vantor release <subcommand> [flags]"});
}

}  // namespace vantor::cli::release
