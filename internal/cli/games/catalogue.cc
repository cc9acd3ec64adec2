// The definitions of achievements and leaderboards (configuration API) and the hidden
// players of an application (management API).
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/games/handler.h"
#include "internal/cli/games/leaves.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"

namespace vantor::cli::games {

namespace {

constexpr const char* kApplicationIDUsage =
    "Play Games application ID (overrides VANTOR_GAMES_APP_ID/games_application_id)";

// One kind of definition kept through the configuration API.
struct definitionKind {
  std::string plural;    // "achievements": the group word
  std::string noun;      // "achievement"
  std::string article;   // "an"
  std::string title;     // "Achievement"
  std::string id_flag;   // "achievement-id"
  std::string id_param;  // "achievementId": path parameter and status key
  std::string methods;   // "gamesConfiguration.achievementConfigurations."
  std::string type;      // "AchievementConfiguration"
};

const definitionKind kAchievements{"achievements",
                                   "achievement",
                                   "an",
                                   "Achievement",
                                   "achievement-id",
                                   "achievementId",
                                   "gamesConfiguration.achievementConfigurations.",
                                   "AchievementConfiguration"};
const definitionKind kLeaderboards{"leaderboards",
                                   "leaderboard",
                                   "a",
                                   "Leaderboard",
                                   "leaderboard-id",
                                   "leaderboardId",
                                   "gamesConfiguration.leaderboardConfigurations.",
                                   "LeaderboardConfiguration"};

std::string path(const definitionKind& k, const std::string& leaf) { return "games " + k.plural + " " + leaf; }

// list, and players list-hidden: an application's collection, page by page.
command::CommandPtr listCommand(const std::string& cmd_path, const std::string& short_help, const std::string& what,
                                const std::string& method, const std::string& op, bool management) {
  auto c = newLeaf(cmd_path, " --application-id <id> [flags]", short_help);
  auto* app = c->FlagSet->String("application-id", "", kApplicationIDUsage);
  auto* max = c->FlagSet->Int("max-results", 0, "Maximum " + what + " per page (server default when 0)");
  auto* paginate = c->FlagSet->Bool("paginate", false, "Fetch all pages");
  auto out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = checkOutput(out)) return err;
    auto id = requireApplicationID(*app);
    if (!id.ok()) return id.error();
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) {
      return listPages(rc, management ? svc.Management : svc.Configuration,
                       googleapi::Call(method).Path("applicationId", *id), *max, *paginate, op, out);
    });
  };
  return c;
}

command::CommandPtr definitionsListCommand(const definitionKind& k) {
  return listCommand(path(k, "list"), "List " + k.noun + " configurations for an application.", k.plural,
                     k.methods + "list", "list " + k.noun + " configurations", false);
}

command::CommandPtr definitionsGetCommand(const definitionKind& k) {
  auto c = newLeaf(path(k, "get"), " --" + k.id_flag + " <id> [flags]", "Get a single " + k.noun + " configuration.");
  auto* id = c->FlagSet->String(k.id_flag, "", k.title + " ID");
  auto out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = checkOutput(out)) return err;
    if (auto err = requireFlag(*id, k.id_flag)) return err;
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) {
      return callAndPrint(rc, svc.Configuration, googleapi::Call(k.methods + "get").Path(k.id_param, *id),
                          "get " + k.noun + " configuration", out);
    });
  };
  return c;
}

// create (a new definition of the application) and update (one definition, replaced whole):
// the body comes from --data.
command::CommandPtr definitionsWriteCommand(const definitionKind& k, bool create) {
  const std::string target_flag = create ? "application-id" : k.id_flag;
  const std::string what = k.article + " " + k.noun + " configuration";
  auto c = newLeaf(path(k, create ? "create" : "update"), " --" + target_flag + " <id> --data <json> [flags]",
                   create ? "Create (insert) " + what + "." : "Update " + what + " (full replace).");
  auto* target = c->FlagSet->String(target_flag, "", create ? kApplicationIDUsage : k.title + " ID");
  auto* data = c->FlagSet->String("data", "", k.title + " configuration JSON (inline or @file)");
  auto out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = checkOutput(out)) return err;
    googleapi::Call call(k.methods + (create ? "insert" : "update"));
    if (create) {
      auto id = requireApplicationID(*target);
      if (!id.ok()) return id.error();
      call.Path("applicationId", *id);
    } else {
      if (auto err = requireFlag(*target, k.id_flag)) return err;
      call.Path(k.id_param, *target);
    }
    auto body = decodeData(*data, k.type, k.noun + " configuration");
    if (!body.ok()) return body.error();
    call.Body(std::move(*body));
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) {
      return callAndPrint(rc, svc.Configuration, call, (create ? "create " : "update ") + k.noun + " configuration",
                          out);
    });
  };
  return c;
}

command::CommandPtr definitionsDeleteCommand(const definitionKind& k) {
  auto c = newLeaf(path(k, "delete"), " --" + k.id_flag + " <id> --confirm",
                   "Delete " + k.article + " " + k.noun + " configuration.");
  auto* id = c->FlagSet->String(k.id_flag, "", k.title + " ID");
  auto* confirm = c->FlagSet->Bool("confirm", false, "Confirm deletion");
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = requireFlag(*id, k.id_flag)) return err;
    if (!*confirm) return errkind::UsageError("refusing to delete without --confirm");
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) -> errs::Error {
      auto done = callAPI(rc, svc.Configuration, googleapi::Call(k.methods + "delete").Path(k.id_param, *id),
                          "delete " + k.noun + " configuration");
      if (!done.ok()) return done.error();
      return printCompact(rc, statusObject({{"status", "deleted"}, {k.id_param, *id}}));
    });
  };
  return c;
}

// hide and unhide: one player of an application.
command::CommandPtr playerVisibilityCommand(const std::string& leaf, const std::string& short_help,
                                            const std::string& player_usage, const std::string& method,
                                            const std::string& op, const std::string& status) {
  auto c = newLeaf("games players " + leaf, " --application-id <id> --player-id <id>", short_help);
  auto* app = c->FlagSet->String("application-id", "", kApplicationIDUsage);
  auto* player = c->FlagSet->String("player-id", "", player_usage);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    auto id = requireApplicationID(*app);
    if (!id.ok()) return id.error();
    if (auto err = requireFlag(*player, "player-id")) return err;
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) -> errs::Error {
      auto done =
          callAPI(rc, svc.Management, googleapi::Call(method).Path("applicationId", *id).Path("playerId", *player), op);
      if (!done.ok()) return done.error();
      return printCompact(rc, statusObject({{"status", status}, {"applicationId", *id}, {"playerId", *player}}));
    });
  };
  return c;
}

}  // namespace

command::CommandPtr achievementsListCommand() { return definitionsListCommand(kAchievements); }
command::CommandPtr achievementsGetCommand() { return definitionsGetCommand(kAchievements); }
command::CommandPtr achievementsCreateCommand() { return definitionsWriteCommand(kAchievements, true); }
command::CommandPtr achievementsUpdateCommand() { return definitionsWriteCommand(kAchievements, false); }
command::CommandPtr achievementsDeleteCommand() { return definitionsDeleteCommand(kAchievements); }

command::CommandPtr leaderboardsListCommand() { return definitionsListCommand(kLeaderboards); }
command::CommandPtr leaderboardsGetCommand() { return definitionsGetCommand(kLeaderboards); }
command::CommandPtr leaderboardsCreateCommand() { return definitionsWriteCommand(kLeaderboards, true); }
command::CommandPtr leaderboardsUpdateCommand() { return definitionsWriteCommand(kLeaderboards, false); }
command::CommandPtr leaderboardsDeleteCommand() { return definitionsDeleteCommand(kLeaderboards); }

command::CommandPtr playersHideCommand() {
  return playerVisibilityCommand("hide", "Hide a player's scores from an application's leaderboards.",
                                 "Player ID to hide from leaderboards", "gamesManagement.players.hide", "hide player",
                                 "hidden");
}

command::CommandPtr playersUnhideCommand() {
  return playerVisibilityCommand("unhide", "Unhide a previously hidden player's scores.", "Player ID to unhide",
                                 "gamesManagement.players.unhide", "unhide player", "unhidden");
}

command::CommandPtr playersListHiddenCommand() {
  return listCommand("games players list-hidden", "List players hidden from an application's leaderboards.",
                     "hidden players", "gamesManagement.applications.listHidden", "list hidden players", true);
}

}  // namespace vantor::cli::games
