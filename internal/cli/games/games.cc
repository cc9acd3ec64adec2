#include "internal/cli/games/games.h"

#include <string>
#include <string_view>

#include "internal/cli/games/leaves.h"
#include "internal/cli/shared/group.h"
#include "internal/gamesclient/service.h"
#include "internal/playclient/credentials.h"

namespace vantor::cli::games {

namespace {

// A base URL as scheme and host, without the closing slash.
std::string_view host(std::string_view base_url) {
  if (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

std::string longHelp() {
  std::string h = "Manage Play Games Services achievements, leaderboards, and player progress.\n\n";
  h += "Games commands use the " + std::string(playclient::kAndroidPublisherScope) + " OAuth\n";
  h += "scope (the same service account credentials as the rest of vantor) across two\n";
  h += "API surfaces:\n\n";
  h += "  - gamesConfiguration (" + std::string(host(gamesclient::kConfigurationBaseURL)) + ") manages the\n";
  h += "    achievement and leaderboard definitions shown in the Play Games section of\n";
  h += "    Play Console.\n";
  h += "  - gamesManagement (" + std::string(host(gamesclient::kManagementBaseURL)) + ") resets player\n";
  h += "    progress and hides/unhides players. These operations target testers only.\n\n";
  h += "Identifiers differ from the rest of vantor: list/create operations take the\n";
  h += "numeric Play Games application ID (--application-id, or VANTOR_GAMES_APP_ID /\n";
  h += "games_application_id in config), NOT the Android package name. Individual\n";
  h += "resources are addressed by their string achievement/leaderboard/event IDs.\n\n";
  h += "The service account must be linked in the Play Games Services setup for the\n";
  h += "game; a normal Play Console grant is not sufficient.";
  return h;
}

}  // namespace

command::CommandPtr GamesCommand() {
  return shared::NewGroup({.Name = "games",
                           .ShortUsage = "vantor games <subcommand> [flags]",
                           .LongHelp = longHelp(),
                           .Subcommands = {AchievementsCommand(), LeaderboardsCommand(), ScoresCommand(),
                                           EventsCommand(), PlayersCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

command::CommandPtr AchievementsCommand() {
  return shared::NewGroup(
      {.Name = "achievements",
       .ShortUsage = "vantor games achievements <subcommand> [flags]",
       .ShortHelp = "Manage achievement definitions and reset achievement progress.",
       .Subcommands = {achievementsListCommand(), achievementsGetCommand(), achievementsCreateCommand(),
                       achievementsUpdateCommand(), achievementsDeleteCommand(), achievementsResetCommand(),
                       achievementsResetAllCommand(), achievementsResetForAllCommand(),
                       achievementsResetAllForAllCommand(), achievementsResetMultipleForAllCommand()}});
}

command::CommandPtr LeaderboardsCommand() {
  return shared::NewGroup(
      {.Name = "leaderboards",
       .ShortUsage = "vantor games leaderboards <subcommand> [flags]",
       .ShortHelp = "Manage leaderboard definitions.",
       .Subcommands = {leaderboardsListCommand(), leaderboardsGetCommand(), leaderboardsCreateCommand(),
                       leaderboardsUpdateCommand(), leaderboardsDeleteCommand()}});
}

command::CommandPtr ScoresCommand() {
  return shared::NewGroup({.Name = "scores",
                           .ShortUsage = "vantor games scores <subcommand> [flags]",
                           .ShortHelp = "Reset leaderboard scores for testers.",
                           .Subcommands = {scoresResetCommand(), scoresResetAllCommand(), scoresResetForAllCommand(),
                                           scoresResetAllForAllCommand(), scoresResetMultipleForAllCommand()}});
}

command::CommandPtr EventsCommand() {
  return shared::NewGroup({.Name = "events",
                           .ShortUsage = "vantor games events <subcommand> [flags]",
                           .ShortHelp = "Reset event progress for testers.",
                           .Subcommands = {eventsResetCommand(), eventsResetAllCommand(), eventsResetForAllCommand(),
                                           eventsResetAllForAllCommand(), eventsResetMultipleForAllCommand()}});
}

command::CommandPtr PlayersCommand() {
  return shared::NewGroup({.Name = "players",
                           .ShortUsage = "vantor games players <subcommand> [flags]",
                           .ShortHelp = "Hide, unhide, and list hidden players (testers).",
                           .Subcommands = {playersHideCommand(), playersUnhideCommand(), playersListHiddenCommand()}});
}

}  // namespace vantor::cli::games
