#include "internal/cli/search/search.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::search {

command::CommandPtr SearchCommand(std::function<std::vector<command::CommandPtr>()> /*all*/) {
  return shared::NewGroup({.Name = "search", .ShortUsage = "vantor search <subcommand> [flags]"});
}

}  // namespace vantor::cli::search
