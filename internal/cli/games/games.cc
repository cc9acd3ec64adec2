#include "internal/cli/games/games.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::games {

command::CommandPtr GamesCommand() {
  return shared::NewGroup(
      {.Name = "games", .ShortUsage = "vantor games <subcommand> [flags]", .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::games
