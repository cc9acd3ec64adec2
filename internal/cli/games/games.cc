#include "internal/cli/games/games.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::games {

command::CommandPtr GamesCommand() {
  return shared::NewGroup("games", "vantor games <subcommand> [flags]", "Manage Play Games Services achievements, leaderboards, and player progress.", "", {});
}

}  // namespace vantor::cli::games
