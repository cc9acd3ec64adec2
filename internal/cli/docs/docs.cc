#include "internal/cli/docs/docs.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::docs {

command::CommandPtr DocsCommandWithRoot(std::function<command::CommandPtr()> /*root*/) {
  return shared::NewGroup(
      {.Name = "docs", .ShortUsage = "vantor docs <subcommand> [flags]", .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::docs
