#include "internal/cli/completion/completion.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::completion {

command::CommandPtr CompletionCommandWithCatalog(std::function<std::vector<command::CommandPtr>()> /*all*/) {
  return shared::NewGroup({.Name = "completion", .ShortUsage = "vantor completion <subcommand> [flags]"});
}

}  // namespace vantor::cli::completion
