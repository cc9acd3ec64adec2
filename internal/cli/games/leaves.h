// The leaves of `vantor games`, and the global-reset guard in front of the resets for every
// tester of an application.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/gamesclient/service.h"

namespace vantor::cli::games {

// Definitions (configuration API).
command::CommandPtr achievementsListCommand();
command::CommandPtr achievementsGetCommand();
command::CommandPtr achievementsCreateCommand();
command::CommandPtr achievementsUpdateCommand();
command::CommandPtr achievementsDeleteCommand();
command::CommandPtr leaderboardsListCommand();
command::CommandPtr leaderboardsGetCommand();
command::CommandPtr leaderboardsCreateCommand();
command::CommandPtr leaderboardsUpdateCommand();
command::CommandPtr leaderboardsDeleteCommand();

// Hidden players (management API).
command::CommandPtr playersHideCommand();
command::CommandPtr playersUnhideCommand();
command::CommandPtr playersListHiddenCommand();

// The calling tester's resets and the resets of one definition for all testers.
command::CommandPtr achievementsResetCommand();
command::CommandPtr achievementsResetAllCommand();
command::CommandPtr achievementsResetForAllCommand();
command::CommandPtr eventsResetCommand();
command::CommandPtr eventsResetAllCommand();
command::CommandPtr eventsResetForAllCommand();
command::CommandPtr scoresResetCommand();
command::CommandPtr scoresResetAllCommand();
command::CommandPtr scoresResetForAllCommand();

// The global resets: every or selected definitions of a kind, for every tester.
command::CommandPtr achievementsResetAllForAllCommand();
command::CommandPtr achievementsResetMultipleForAllCommand();
command::CommandPtr eventsResetAllForAllCommand();
command::CommandPtr eventsResetMultipleForAllCommand();
command::CommandPtr scoresResetAllForAllCommand();
command::CommandPtr scoresResetMultipleForAllCommand();

// The kind of a global reset: "achievements", "events" or "scores"; printed as `resource`.
using globalResetKind = std::string;

// What the printed result of a global reset says it checked. The management API resets the
// game of the calling credentials: the request names no application, so the confirmed and
// probed id cannot bind the reset to that game.
inline constexpr const char* kGlobalResetNote =
    "applicationId was confirmed and probed; the reset request carries no application id and applies to the game "
    "of the calling credentials";

// The flags of one global-reset leaf, read after parsing.
struct globalResetFlags {
  std::string* applicationID = nullptr;
  std::string* confirmApplicationID = nullptr;
  bool* confirm = nullptr;
  std::string* output = nullptr;
  bool* pretty = nullptr;

  // The guard's flag checks, in order, each a plain failure: the output flags; an explicit
  // --application-id ("--application-id is required explicitly for global resets"; the
  // environment and the configuration do not count); --confirm-application-id equal to it,
  // both trimmed, letter case included ("--confirm-application-id must exactly match
  // --application-id"); --confirm ("--confirm is required").
  errs::Error validate() const;
};

// Defines --application-id, --confirm-application-id, --confirm, --output and --pretty.
globalResetFlags addGlobalResetFlags(flag::FlagSet& fs);

// The ids of --ids: split at ",", trimmed, empty and repeated ones dropped, in the order of
// their first appearance. None left: "--ids requires at least one ID".
errs::Result<std::vector<std::string>> parseResetIDs(std::string_view text);

// The probe before a global reset: one achievementConfigurations.list of the application id
// as typed, with maxResults 1, whatever the kind. A failure goes through WrapGoogleAPIError
// with "verify Play Games application before global reset".
errs::Error verifyGlobalResetApplication(const ctx::Context& c, const gamesclient::Service& svc,
                                         const std::string& application_id);

// The leaves "reset-all-for-all-players" and "reset-multiple-for-all-players" of a kind.
command::CommandPtr globalResetAllCommand(const globalResetKind& kind);
command::CommandPtr globalResetMultipleCommand(const globalResetKind& kind);

}  // namespace vantor::cli::games
