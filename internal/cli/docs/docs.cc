#include "internal/cli/docs/docs.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::docs {

command::CommandPtr DocsCommandWithRoot(std::function<command::CommandPtr()> /*root*/) {
  return shared::NewGroup("docs", "vantor docs <subcommand> [flags]", "Documentation and help topics.", "", {});
}

}  // namespace vantor::cli::docs
