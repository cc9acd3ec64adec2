#include "internal/cli/search/search.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::search {

command::CommandPtr SearchCommand(std::function<std::vector<command::CommandPtr>()> /*all*/) {
  return shared::NewGroup("search", "vantor search <subcommand> [flags]", "Search commands, examples, flags, capabilities, and canonical intents.", "", {});
}

}  // namespace vantor::cli::search
