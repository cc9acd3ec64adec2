#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::games {

// The top-level command "games": Play Games Services for one game, through the configuration
// API (achievement and leaderboard definitions) and the management API (tester progress and
// hidden players).
command::CommandPtr GamesCommand();

// Its groups.
command::CommandPtr AchievementsCommand();
command::CommandPtr LeaderboardsCommand();
command::CommandPtr ScoresCommand();
command::CommandPtr EventsCommand();
command::CommandPtr PlayersCommand();

}  // namespace vantor::cli::games
