#include "internal/cli/completion/completion.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::completion {

command::CommandPtr CompletionCommandWithCatalog(std::function<std::vector<command::CommandPtr>()> /*all*/) {
  return shared::NewGroup("completion", "vantor completion <subcommand> [flags]", "Generate shell completion scripts.", "", {});
}

}  // namespace vantor::cli::completion
