#include "internal/cli/bundles/bundles.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::bundles {

command::CommandPtr BundlesCommand() {
  return shared::NewGroup({.Name = "bundles", .ShortUsage = "vantor bundles <subcommand> [flags]"});
}

}  // namespace vantor::cli::bundles
