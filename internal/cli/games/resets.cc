// Resets of progress through the management API: the calling tester's own, one definition
// for all testers, and the global resets behind the guard.
#include <map>
#include <string>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/games/handler.h"
#include "internal/cli/games/leaves.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/actionable.h"
#include "internal/textx/format.h"

namespace vantor::cli::games {

namespace {

// One reset leaf that is not global (every member has a default initializer so that leaving
// one out of a designated initializer does not trip -Wmissing-field-initializers).
struct resetLeaf {
  std::string path{};        // "games achievements reset"
  std::string usage_tail{};  // after the path in the short usage
  std::string short_help{};
  std::string id_flag{};   // "achievement-id"; empty: the leaf takes no id
  std::string id_param{};  // "achievementId": path parameter and status key
  std::string id_usage{};
  std::string confirm_usage{};    // empty: the leaf has no --confirm
  std::string confirm_refusal{};  // the usage error without --confirm
  bool output_flags = false;
  std::string method{};
  std::string op{};
  std::string status{};  // empty: the API's answer is printed; else the status object's status
};

command::CommandPtr newResetCommand(const resetLeaf& leaf) {
  auto c = newLeaf(leaf.path, leaf.usage_tail, leaf.short_help);
  std::string* id = leaf.id_flag.empty() ? nullptr : c->FlagSet->String(leaf.id_flag, "", leaf.id_usage);
  bool* confirm = leaf.confirm_usage.empty() ? nullptr : c->FlagSet->Bool("confirm", false, leaf.confirm_usage);
  shared::OutputFlags out;
  if (leaf.output_flags) out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (leaf.output_flags) {
      if (auto err = checkOutput(out)) return err;
    }
    if (id) {
      if (auto err = requireFlag(*id, leaf.id_flag)) return err;
    }
    if (confirm && !*confirm) return errkind::UsageError(leaf.confirm_refusal);
    googleapi::Call call(leaf.method);
    if (id) call.Path(leaf.id_param, *id);
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) -> errs::Error {
      if (leaf.status.empty()) return callAndPrint(rc, svc.Management, call, leaf.op, out);
      auto answer = callAPI(rc, svc.Management, call, leaf.op);
      if (!answer.ok()) return answer.error();
      std::map<std::string, jsonx::Value> status{{"status", leaf.status}};
      if (id) status[leaf.id_param] = *id;
      return printCompact(rc, statusObject(status));
    });
  };
  return c;
}

constexpr const char* kForAllRefusal = "refusing to reset for all players without --confirm";

// The request body of a multiple reset and its member, by kind.
struct multipleBody {
  const char* type;
  const char* member;
};

multipleBody multipleBodyOf(const globalResetKind& kind) {
  if (kind == "achievements") return {"AchievementResetMultipleForAllRequest", "achievement_ids"};
  if (kind == "events") return {"EventsResetMultipleForAllRequest", "event_ids"};
  return {"ScoresResetMultipleForAllRequest", "leaderboard_ids"};
}

// A global leaf: the guard, the --ids of a multiple reset, the games service
// from the context's service slot, the probe, then the reset under the same request context.
command::CommandPtr newGlobalResetCommand(const globalResetKind& kind, const std::string& leaf,
                                          const std::string& usage_tail, const std::string& short_help, bool multiple) {
  auto c = newLeaf("games " + kind + " " + leaf, usage_tail, short_help);
  c->LongHelp = short_help + "\n\n" + kGlobalResetNote + ".";
  const globalResetFlags flags = addGlobalResetFlags(*c->FlagSet);
  std::string* ids_flag =
      multiple ? c->FlagSet->String("ids", "", "Comma-separated achievement, event, or leaderboard IDs") : nullptr;
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = flags.validate()) return err;
    std::vector<std::string> ids;
    if (multiple) {
      auto parsed = parseResetIDs(*ids_flag);
      if (!parsed.ok()) return parsed.error();
      ids = std::move(*parsed);
    }
    const std::string& application_id = *flags.applicationID;
    return withService(cx, [&](const ctx::Context& rc, const gamesclient::Service& svc) -> errs::Error {
      if (auto err = verifyGlobalResetApplication(rc, svc, application_id)) return err;
      const std::string reach = multiple ? "multiple" : "all";
      googleapi::Call call("gamesManagement." + kind +
                           (multiple ? ".resetMultipleForAllPlayers" : ".resetAllForAllPlayers"));
      std::map<std::string, jsonx::Value> status{
          {"status", multiple ? "reset-multiple-for-all-players" : "reset-all-for-all-players"},
          {"resource", kind},
          {"applicationId", application_id},
          {"note", kGlobalResetNote}};
      if (multiple) {
        jsonx::Value list = jsonx::Value::EmptyArray();
        for (const std::string& id : ids) list.Append(id);
        const multipleBody body = multipleBodyOf(kind);
        jsonx::Value request = jsonx::Value::EmptyObject();
        request.AppendMember(body.member, list);
        call.Body(apijson::Encode(request, {.API = "gamesmanagement", .Name = body.type}));
        status["ids"] = list;
      }
      auto done = callAPI(rc, svc.Management, call, "reset " + reach + " " + kind + " for all players");
      if (!done.ok()) return done.error();
      return shared::PrintOutputContext(rc, statusObject(status), *flags.output, *flags.pretty);
    });
  };
  return c;
}

}  // namespace

globalResetFlags addGlobalResetFlags(flag::FlagSet& fs) {
  globalResetFlags f;
  f.applicationID = fs.String("application-id", "",
                              "Numeric Play Games application ID (required explicitly for this global operation)");
  f.confirmApplicationID =
      fs.String("confirm-application-id", "", "Repeat the exact Play Games application ID being targeted");
  f.confirm = fs.Bool("confirm", false, "Confirm resetting tester data for every player");
  const shared::OutputFlags out = bindOutput(fs);
  f.output = out.Output;
  f.pretty = out.Pretty;
  return f;
}

errs::Error globalResetFlags::validate() const {
  if (auto err = checkOutput({.Output = output, .Pretty = pretty})) return err;
  const std::string app = textx::TrimSpace(*applicationID);
  if (app.empty()) return errs::New("--application-id is required explicitly for global resets");
  if (textx::TrimSpace(*confirmApplicationID) != app) {
    return errs::New("--confirm-application-id must exactly match --application-id");
  }
  if (!*confirm) return errs::New("--confirm is required");
  return {};
}

errs::Result<std::vector<std::string>> parseResetIDs(std::string_view text) {
  std::vector<std::string> ids = shared::SplitUniqueCSV(text);
  if (ids.empty()) return errs::New("--ids requires at least one ID");
  return ids;
}

errs::Error verifyGlobalResetApplication(const ctx::Context& c, const gamesclient::Service& svc,
                                         const std::string& application_id) {
  auto probe = svc.Configuration.Do(c, googleapi::Call("gamesConfiguration.achievementConfigurations.list")
                                           .Path("applicationId", application_id)
                                           .Query("maxResults", "1"));
  if (!probe.ok())
    return googleapi::WrapGoogleAPIError("verify Play Games application before global reset", probe.error());
  return {};
}

command::CommandPtr globalResetAllCommand(const globalResetKind& kind) {
  return newGlobalResetCommand(kind, "reset-all-for-all-players",
                               " --application-id <id> --confirm-application-id <id> --confirm",
                               "Reset all " + kind + " for every tester in the application.", false);
}

command::CommandPtr globalResetMultipleCommand(const globalResetKind& kind) {
  return newGlobalResetCommand(kind, "reset-multiple-for-all-players",
                               " --ids <id,id> --application-id <id> --confirm-application-id <id> --confirm",
                               "Reset selected " + kind + " for every tester in the application.", true);
}

command::CommandPtr achievementsResetAllForAllCommand() { return globalResetAllCommand("achievements"); }
command::CommandPtr achievementsResetMultipleForAllCommand() { return globalResetMultipleCommand("achievements"); }
command::CommandPtr eventsResetAllForAllCommand() { return globalResetAllCommand("events"); }
command::CommandPtr eventsResetMultipleForAllCommand() { return globalResetMultipleCommand("events"); }
command::CommandPtr scoresResetAllForAllCommand() { return globalResetAllCommand("scores"); }
command::CommandPtr scoresResetMultipleForAllCommand() { return globalResetMultipleCommand("scores"); }

command::CommandPtr achievementsResetCommand() {
  return newResetCommand({.path = "games achievements reset",
                          .usage_tail = " --achievement-id <id> [flags]",
                          .short_help = "Reset the calling tester's progress for an achievement.",
                          .id_flag = "achievement-id",
                          .id_param = "achievementId",
                          .id_usage = "Achievement ID",
                          .output_flags = true,
                          .method = "gamesManagement.achievements.reset",
                          .op = "reset achievement progress"});
}

command::CommandPtr achievementsResetAllCommand() {
  return newResetCommand({.path = "games achievements reset-all",
                          .usage_tail = " --confirm [flags]",
                          .short_help = "Reset the calling tester's progress for all achievements.",
                          .confirm_usage = "Confirm resetting all achievements for the calling tester",
                          .confirm_refusal = "refusing to reset all achievements without --confirm",
                          .output_flags = true,
                          .method = "gamesManagement.achievements.resetAll",
                          .op = "reset all achievement progress"});
}

command::CommandPtr achievementsResetForAllCommand() {
  return newResetCommand({.path = "games achievements reset-for-all-players",
                          .usage_tail = " --achievement-id <id> --confirm",
                          .short_help = "Reset an achievement for all testers of the application.",
                          .id_flag = "achievement-id",
                          .id_param = "achievementId",
                          .id_usage = "Achievement ID",
                          .confirm_usage = "Confirm resetting this achievement for ALL testers",
                          .confirm_refusal = kForAllRefusal,
                          .method = "gamesManagement.achievements.resetForAllPlayers",
                          .op = "reset achievement for all players",
                          .status = "reset"});
}

command::CommandPtr eventsResetCommand() {
  return newResetCommand({.path = "games events reset",
                          .usage_tail = " --event-id <id>",
                          .short_help = "Reset the calling tester's progress for an event.",
                          .id_flag = "event-id",
                          .id_param = "eventId",
                          .id_usage = "Event ID",
                          .method = "gamesManagement.events.reset",
                          .op = "reset event progress",
                          .status = "reset"});
}

command::CommandPtr eventsResetAllCommand() {
  return newResetCommand({.path = "games events reset-all",
                          .usage_tail = " --confirm",
                          .short_help = "Reset the calling tester's progress for all events.",
                          .confirm_usage = "Confirm resetting all events for the calling tester",
                          .confirm_refusal = "refusing to reset all events without --confirm",
                          .method = "gamesManagement.events.resetAll",
                          .op = "reset all event progress",
                          .status = "reset-all"});
}

command::CommandPtr eventsResetForAllCommand() {
  return newResetCommand({.path = "games events reset-for-all-players",
                          .usage_tail = " --event-id <id> --confirm",
                          .short_help = "Reset an event for all testers of the application.",
                          .id_flag = "event-id",
                          .id_param = "eventId",
                          .id_usage = "Event ID",
                          .confirm_usage = "Confirm resetting this event for ALL testers",
                          .confirm_refusal = kForAllRefusal,
                          .method = "gamesManagement.events.resetForAllPlayers",
                          .op = "reset event for all players",
                          .status = "reset"});
}

command::CommandPtr scoresResetCommand() {
  return newResetCommand({.path = "games scores reset",
                          .usage_tail = " --leaderboard-id <id> [flags]",
                          .short_help = "Reset the calling tester's scores for a leaderboard.",
                          .id_flag = "leaderboard-id",
                          .id_param = "leaderboardId",
                          .id_usage = "Leaderboard ID",
                          .output_flags = true,
                          .method = "gamesManagement.scores.reset",
                          .op = "reset leaderboard scores"});
}

command::CommandPtr scoresResetAllCommand() {
  return newResetCommand({.path = "games scores reset-all",
                          .usage_tail = " --confirm [flags]",
                          .short_help = "Reset the calling tester's scores for all leaderboards.",
                          .confirm_usage = "Confirm resetting all leaderboard scores for the calling tester",
                          .confirm_refusal = "refusing to reset all scores without --confirm",
                          .output_flags = true,
                          .method = "gamesManagement.scores.resetAll",
                          .op = "reset all leaderboard scores"});
}

command::CommandPtr scoresResetForAllCommand() {
  return newResetCommand({.path = "games scores reset-for-all-players",
                          .usage_tail = " --leaderboard-id <id> --confirm",
                          .short_help = "Reset a leaderboard's scores for all testers of the application.",
                          .id_flag = "leaderboard-id",
                          .id_param = "leaderboardId",
                          .id_usage = "Leaderboard ID",
                          .confirm_usage = "Confirm resetting this leaderboard for ALL testers",
                          .confirm_refusal = kForAllRefusal,
                          .method = "gamesManagement.scores.resetForAllPlayers",
                          .op = "reset leaderboard scores for all players",
                          .status = "reset"});
}

}  // namespace vantor::cli::games
