// `vantor games` as a user runs it: the shipped executable as a child process, in relay mode
// against the fake Corvane backend (which records every request), in a scratch working
// directory of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/games/leaves.h"
#include "internal/urlx/url.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::cli::games {
namespace {

using testsupport::FakeBackend;
using testsupport::RunResult;

constexpr const char* kConfigHost = "gamesconfiguration.googleapis.com";
constexpr const char* kManagementHost = "gamesmanagement.googleapis.com";
constexpr const char* kAchievementsOf123 = "/games/v1configuration/applications/123/achievements";

class GamesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A repository root, so the search for a project configuration stops here.
    dir.Mkdir("work/.git");
    backend.OnRelay([this](const FakeBackend::Request& r) {
      return answer ? answer(r) : FakeBackend::Answer{200, "{}"};
    });
  }

  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Mkdir("home"), "VANTOR_AUDIT=off",
                                    "CORVANE_BACKEND_URL=" + backend.URL(), "CORVANE_TEAM_TOKEN=team-token"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testsupport::RunProcess({.Executable = VANTOR_BIN, .Args = args, .Dir = dir.Join("work"), .Env = env});
  }

  // The relayed Google requests, as "METHOD host path" (path as sent, escapes kept).
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : backend.Requests()) {
      if (!r.google_host.empty()) out.push_back(r.method + " " + r.google_host + r.google_path);
    }
    return out;
  }

  testsupport::TempDir dir{"vantor-games"};
  FakeBackend backend;
  std::function<FakeBackend::Answer(const FakeBackend::Request&)> answer;
};

std::string achievement(const std::string& id) { return R"({"id":")" + id + R"(","kind":"k"})"; }

TEST_F(GamesEndToEnd, ListPaginatesIntoOneArray) {
  answer = [](const FakeBackend::Request& r) {
    const std::string token = urlx::ParseQuery(r.query).Get("pageToken");
    if (token.empty())
      return FakeBackend::Answer{
          200, R"({"items":[)" + achievement("a1") + "," + achievement("a2") + R"(],"nextPageToken":"p2"})"};
    return FakeBackend::Answer{200, R"({"items":[)" + achievement("a3") + "]}"};
  };
  RunResult r = Run({"games", "achievements", "list", "--application-id", "123", "--max-results", "5", "--paginate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"id":"a1","kind":"k"},{"id":"a2","kind":"k"},{"id":"a3","kind":"k"}])"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.google_host, kConfigHost);
    EXPECT_EQ(req.google_path, kAchievementsOf123);
    EXPECT_EQ(urlx::ParseQuery(req.query).Get("maxResults"), "5");
  }
  EXPECT_FALSE(urlx::ParseQuery(reqs[0].query).Has("pageToken"));
  EXPECT_EQ(urlx::ParseQuery(reqs[1].query).Get("pageToken"), "p2");

  // Pages without items print null; without --paginate the answer prints whole, and no
  // maxResults goes out for 0 or less.
  answer = [](const FakeBackend::Request&) { return FakeBackend::Answer{200, R"({"kind":"k"})"}; };
  RunResult empty = Run({"games", "leaderboards", "list", "--application-id", "123", "--paginate"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "null\n");
  backend.ClearRequests();
  answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"items":[{"id":"a1"}],"nextPageToken":"p2"})"};
  };
  for (const char* max : {"0", "-3"}) {
    RunResult one = Run({"games", "achievements", "list", "--application-id", "123", "--max-results", max});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, R"({"items":[{"id":"a1"}],"nextPageToken":"p2"})"
                       "\n");
  }
  for (const auto& req : backend.Requests()) EXPECT_FALSE(urlx::ParseQuery(req.query).Has("maxResults")) << req.query;
  RunResult table = Run({"games", "players", "list-hidden", "--application-id", "123", "--output", "table"});
  EXPECT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(table.out, "{\n  \"items\": [\n    {\n      \"id\": \"a1\"\n    }\n  ],\n  \"nextPageToken\": \"p2\"\n}\n");

  // A repeated page token stops the walk; nothing is printed.
  RunResult looping = Run({"games", "achievements", "list", "--application-id", "123", "--paginate"});
  EXPECT_EQ(looping.code, 1);
  EXPECT_EQ(looping.out, "");
  EXPECT_NE(looping.err.find("list achievement configurations: pagination stopped: repeated page token after 2 pages"),
            std::string::npos)
      << looping.err;
}

TEST_F(GamesEndToEnd, DataIsCheckedBeforeAnythingIsSent) {
  RunResult at = Run({"games", "achievements", "create", "--application-id", "1", "--data", "@"});
  EXPECT_EQ(at.code, 2);
  EXPECT_EQ(at.err.rfind("USAGE\n  vantor games achievements create ", 0), 0u) << at.err;
  EXPECT_TRUE(at.err.ends_with("Error: invalid --data JSON: invalid @file path\n")) << at.err;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"leaderboards", "create", "--application-id", "1"},
       "--data is required (leaderboard configuration JSON, inline or @file)"},
      {{"achievements", "update", "--achievement-id", "a", "--data", " "},
       "--data is required (achievement configuration JSON, inline or @file)"},
      {{"achievements", "update", "--achievement-id", "a", "--data", "{} {}"},
       "invalid --data JSON: expected one JSON value"},
      {{"leaderboards", "update", "--leaderboard-id", "l", "--data", "{"}, "invalid --data JSON: "},
      {{"leaderboards", "update", "--data", "{}"}, "--leaderboard-id is required"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"games"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << tc.message;
    EXPECT_NE(r.err.find("\nError: " + tc.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GamesEndToEnd, UnknownDataFieldIsRefused) {
  RunResult r = Run({"games", "achievements", "create", "--application-id", "1", "--data", R"({"bogus":1})"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("USAGE\n", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: invalid --data JSON: json: unknown field \"bogus\"\n")) << r.err;
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GamesEndToEnd, ApplicationIDFromFlagEnvironmentOrConfiguration) {
  RunResult env = Run({"games", "achievements", "list", "--application-id", " "}, {"VANTOR_GAMES_APP_ID=7"});
  EXPECT_EQ(env.code, 0) << env.err;
  dir.Write("work/.vantor/config.json", R"({"games_application_id":" 9 "})");
  RunResult cfg = Run({"games", "achievements", "create", "--data", R"({"achievementType":"STANDARD"})"});
  EXPECT_EQ(cfg.code, 0) << cfg.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET gamesconfiguration.googleapis.com/games/v1configuration/applications/7/achievements",
                        "POST gamesconfiguration.googleapis.com/games/v1configuration/applications/9/achievements"}));
  EXPECT_EQ(backend.Requests()[1].body, R"({"achievementType":"STANDARD"})"
                                        "\n");

  // A configuration that cannot be loaded stops the command even with the flag.
  dir.Write("work/.vantor/config.json", "{");
  RunResult broken = Run({"games", "achievements", "list", "--application-id", "123"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err.rfind("Error: load config: ", 0), 0u) << broken.err;

  dir.Write("work/.vantor/config.json", "{}");
  for (const auto& args : std::vector<std::vector<std::string>>{{"games", "achievements", "list"},
                                                                {"games", "players", "hide", "--player-id", "p1"}}) {
    RunResult none = Run(args);
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(
        none.err.ends_with("\nError: --application-id is required (or set VANTOR_GAMES_APP_ID/games_application_id)\n"))
        << none.err;
  }
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(GamesEndToEnd, IdsAreCheckedTrimmedAndSentAsTyped) {
  RunResult get = Run({"games", "achievements", "get", "--achievement-id", " a1 "});
  EXPECT_EQ(get.code, 0) << get.err;
  RunResult del = Run({"games", "achievements", "delete", "--achievement-id", " a1 ", "--confirm"});
  EXPECT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(del.out, R"({"achievementId":" a1 ","status":"deleted"})"
                     "\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "GET gamesconfiguration.googleapis.com/games/v1configuration/achievements/%20a1%20",
                        "DELETE gamesconfiguration.googleapis.com/games/v1configuration/achievements/%20a1%20"}));
  backend.ClearRequests();

  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"achievements", "delete"}, "--achievement-id is required"},
      {{"achievements", "delete", "--achievement-id", "a"}, "refusing to delete without --confirm"},
      {{"leaderboards", "get", "--leaderboard-id", "  "}, "--leaderboard-id is required"},
      {{"players", "unhide", "--application-id", "1"}, "--player-id is required"},
      {{"achievements", "reset"}, "--achievement-id is required"},
      {{"achievements", "reset-all"}, "refusing to reset all achievements without --confirm"},
      {{"events", "reset-all"}, "refusing to reset all events without --confirm"},
      {{"scores", "reset-all"}, "refusing to reset all scores without --confirm"},
      {{"scores", "reset-for-all-players", "--confirm"}, "--leaderboard-id is required"},
      {{"events", "reset-for-all-players", "--event-id", "e"}, "refusing to reset for all players without --confirm"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"games"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << tc.message;
    EXPECT_EQ(r.err.rfind("USAGE\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nError: " + tc.message + "\n")) << r.err;
  }
  EXPECT_TRUE(Sent().empty());
}

// Each leaf against its API method: the request it sends and what it prints.
TEST_F(GamesEndToEnd, LeavesSendTheirRequestAndPrintTheirResult) {
  answer = [](const FakeBackend::Request& r) {
    if (r.google_path.ends_with("/reset")) return FakeBackend::Answer{200, R"({"kind":"r","definitionId":"x"})"};
    return FakeBackend::Answer{200, R"({"id":"x","kind":"k"})"};
  };
  struct Case {
    std::vector<std::string> args;
    std::string sent;
    std::string body;
    std::string out;
  } cases[] = {
      {{"leaderboards", "get", "--leaderboard-id", "l1"},
       "GET gamesconfiguration.googleapis.com/games/v1configuration/leaderboards/l1",
       "",
       R"({"id":"x","kind":"k"})"},
      {{"leaderboards", "create", "--application-id", "5", "--data", R"({"scoreOrder":"LARGER_IS_BETTER"})"},
       "POST gamesconfiguration.googleapis.com/games/v1configuration/applications/5/leaderboards",
       R"({"scoreOrder":"LARGER_IS_BETTER"})",
       R"({"id":"x","kind":"k"})"},
      {{"achievements", "update", "--achievement-id", "a1", "--data", R"({"stepsToUnlock":2})", "--pretty"},
       "PUT gamesconfiguration.googleapis.com/games/v1configuration/achievements/a1",
       R"({"stepsToUnlock":2})",
       "{\n  \"id\": \"x\",\n  \"kind\": \"k\"\n}"},
      {{"leaderboards", "update", "--leaderboard-id", "l1", "--data", "{}"},
       "PUT gamesconfiguration.googleapis.com/games/v1configuration/leaderboards/l1",
       "{}",
       R"({"id":"x","kind":"k"})"},
      {{"leaderboards", "delete", "--leaderboard-id", "l1", "--confirm"},
       "DELETE gamesconfiguration.googleapis.com/games/v1configuration/leaderboards/l1",
       "",
       R"({"leaderboardId":"l1","status":"deleted"})"},
      {{"players", "hide", "--application-id", " 5 ", "--player-id", " p1"},
       "POST gamesmanagement.googleapis.com/games/v1management/applications/5/players/hidden/%20p1",
       "",
       R"({"applicationId":"5","playerId":" p1","status":"hidden"})"},
      {{"players", "unhide", "--application-id", "5", "--player-id", "p1"},
       "DELETE gamesmanagement.googleapis.com/games/v1management/applications/5/players/hidden/p1",
       "",
       R"({"applicationId":"5","playerId":"p1","status":"unhidden"})"},
      {{"achievements", "reset", "--achievement-id", "a1"},
       "POST gamesmanagement.googleapis.com/games/v1management/achievements/a1/reset",
       "",
       R"({"definitionId":"x","kind":"r"})"},
      {{"achievements", "reset-all", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/achievements/reset",
       "",
       R"({"definitionId":"x","kind":"r"})"},
      {{"achievements", "reset-for-all-players", "--achievement-id", "a", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/achievements/a/resetForAllPlayers",
       "",
       R"({"achievementId":"a","status":"reset"})"},
      {{"events", "reset", "--event-id", "e"},
       "POST gamesmanagement.googleapis.com/games/v1management/events/e/reset",
       "",
       R"({"eventId":"e","status":"reset"})"},
      {{"events", "reset-all", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/events/reset",
       "",
       R"({"status":"reset-all"})"},
      {{"events", "reset-for-all-players", "--event-id", "e", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/events/e/resetForAllPlayers",
       "",
       R"({"eventId":"e","status":"reset"})"},
      {{"scores", "reset", "--leaderboard-id", "l1", "--output", "table"},
       "POST gamesmanagement.googleapis.com/games/v1management/leaderboards/l1/scores/reset",
       "",
       "{\n  \"definitionId\": \"x\",\n  \"kind\": \"r\"\n}"},
      {{"scores", "reset-all", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/scores/reset",
       "",
       R"({"definitionId":"x","kind":"r"})"},
      {{"scores", "reset-for-all-players", "--leaderboard-id", "l1", "--confirm"},
       "POST gamesmanagement.googleapis.com/games/v1management/leaderboards/l1/scores/resetForAllPlayers",
       "",
       R"({"leaderboardId":"l1","status":"reset"})"},
  };
  for (const Case& tc : cases) {
    backend.ClearRequests();
    std::vector<std::string> args = {"games"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << tc.sent << ": " << r.err;
    EXPECT_EQ(r.out, tc.out + "\n") << tc.sent;
    ASSERT_EQ(Sent(), std::vector<std::string>{tc.sent});
    EXPECT_EQ(backend.Requests()[0].body, tc.body.empty() ? "" : tc.body + "\n") << tc.sent;
  }

  // A failed call carries its operation and the status's exit code.
  answer = [](const FakeBackend::Request&) { return FakeBackend::GoogleError(404, "gone", "NOT_FOUND"); };
  RunResult missing = Run({"games", "events", "reset", "--event-id", "e"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("Error: reset event progress: ", 0), 0u) << missing.err;
}

// A configuration answered with an empty object (a draft without a name's translations) is
// printed with it, and an update with the printed configuration sends it back.
TEST_F(GamesEndToEnd, EmptyObjectsArePrintedAndSentBack) {
  const std::string config = R"({"achievementType":"STANDARD","draft":{"name":{},"pointValue":5},"id":"a1",)"
                             R"("kind":"gamesConfiguration#achievementConfiguration"})";
  answer = [&](const FakeBackend::Request&) { return FakeBackend::Answer{200, config}; };
  RunResult get = Run({"games", "achievements", "get", "--achievement-id", "a1"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, config + "\n");

  dir.Write("work/a1.json", get.out);
  backend.ClearRequests();
  RunResult update = Run({"games", "achievements", "update", "--achievement-id", "a1", "--data", "@a1.json"});
  ASSERT_EQ(update.code, 0) << update.err;
  ASSERT_EQ(Sent(),
            std::vector<std::string>{"PUT " + std::string(kConfigHost) + "/games/v1configuration/achievements/a1"});
  EXPECT_EQ(backend.Requests()[0].body, config + "\n");
}

TEST_F(GamesEndToEnd, GlobalResetGuardSendsNothingUntilSatisfied) {
  const std::vector<std::string> leaf = {"games", "scores", "reset-all-for-all-players"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  } cases[] = {
      {{"--confirm"}, {"VANTOR_GAMES_APP_ID=123"}, "--application-id is required explicitly for global resets"},
      {{"--application-id", "123", "--confirm-application-id", "124", "--confirm"},
       {},
       "--confirm-application-id must exactly match --application-id"},
      {{"--application-id", "123", "--confirm-application-id", "124"},
       {},
       "--confirm-application-id must exactly match --application-id"},
      {{"--application-id", "123", "--confirm-application-id", "123"}, {}, "--confirm is required"},
      {{"--application-id", "abc", "--confirm-application-id", "ABC", "--confirm"},
       {},
       "--confirm-application-id must exactly match --application-id"},
      {{"--application-id", "1", "--confirm-application-id", "1", "--confirm", "--output", "table", "--pretty"},
       {},
       "--pretty is only valid with JSON output"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = leaf;
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args, tc.env);
    EXPECT_EQ(r.code, 1) << tc.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + tc.message + "\n");
  }

  // The guard comes before the ids; the ids before any request.
  const std::vector<std::string> multiple = {"games", "events", "reset-multiple-for-all-players"};
  RunResult no_app = Run(multiple);
  EXPECT_EQ(no_app.err, "Error: --application-id is required explicitly for global resets\n");
  std::vector<std::string> blank_ids = multiple;
  blank_ids.insert(blank_ids.end(),
                   {"--ids", " , ", "--application-id", "1", "--confirm-application-id", "1", "--confirm"});
  RunResult no_ids = Run(blank_ids);
  EXPECT_EQ(no_ids.code, 1);
  EXPECT_EQ(no_ids.err, "Error: --ids requires at least one ID\n");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(GamesEndToEnd, GlobalResetProbesThenResets) {
  const std::vector<std::string> args = {
      "games", "scores",   "reset-all-for-all-players", "--application-id", " 123 ", "--confirm-application-id",
      "123",   "--confirm"};
  const std::string probe =
      "GET gamesconfiguration.googleapis.com/games/v1configuration/applications/%20123%20/achievements";

  answer = [](const FakeBackend::Request& r) {
    if (r.google_host == kConfigHost) return FakeBackend::GoogleError(404, "not found", "NOT_FOUND");
    return FakeBackend::Answer{200, "{}"};
  };
  RunResult missing = Run(args);
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("Error: verify Play Games application before global reset: ", 0), 0u) << missing.err;
  EXPECT_EQ(Sent(), std::vector<std::string>{probe});
  EXPECT_EQ(urlx::ParseQuery(backend.Requests()[0].query).Get("maxResults"), "1");

  backend.ClearRequests();
  answer = nullptr;
  RunResult done = Run(args);
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, std::string(R"({"applicationId":" 123 ","note":")") + kGlobalResetNote +
                          R"(","resource":"scores","status":"reset-all-for-all-players"})"
                          "\n");
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        probe, "POST gamesmanagement.googleapis.com/games/v1management/scores/resetAllForAllPlayers"}));
  EXPECT_EQ(backend.Requests()[1].body, "");

  backend.ClearRequests();
  RunResult multiple = Run({"games", "events", "reset-multiple-for-all-players", "--ids", "a, b,,a ,c",
                            "--application-id", "7", "--confirm-application-id", "7", "--confirm"});
  EXPECT_EQ(multiple.code, 0) << multiple.err;
  EXPECT_EQ(multiple.out, std::string(R"({"applicationId":"7","ids":["a","b","c"],"note":")") + kGlobalResetNote +
                              R"(","resource":"events","status":"reset-multiple-for-all-players"})"
                              "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].google_path, "/games/v1configuration/applications/7/achievements");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].google_host + reqs[1].google_path,
            std::string("POST ") + kManagementHost + "/games/v1management/events/resetMultipleForAllPlayers");
  EXPECT_EQ(reqs[1].body, R"({"event_ids":["a","b","c"]})"
                          "\n");

  // The other kinds name their own body member and method.
  for (const auto& [kind, member] : std::vector<std::pair<std::string, std::string>>{
           {"achievements", "achievement_ids"}, {"scores", "leaderboard_ids"}}) {
    backend.ClearRequests();
    RunResult r = Run({"games", kind, "reset-multiple-for-all-players", "--ids", "x", "--application-id", "7",
                       "--confirm-application-id", "7", "--confirm", "--pretty"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\n  \"resource\": \"" + kind + "\",\n"), std::string::npos) << r.out;
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1],
              "POST " + std::string(kManagementHost) + "/games/v1management/" + kind + "/resetMultipleForAllPlayers");
    EXPECT_EQ(backend.Requests()[1].body, "{\"" + member + "\":[\"x\"]}\n");
  }
}

TEST_F(GamesEndToEnd, DryRunSendsReadsOnly) {
  RunResult create = Run({"--dry-run", "games", "achievements", "create", "--application-id", "1", "--data", "{}"});
  EXPECT_EQ(create.code, 0) << create.err;
  EXPECT_EQ(create.out, "{}\n");
  EXPECT_NE(create.err.find("[DRY RUN] POST "), std::string::npos) << create.err;
  EXPECT_TRUE(Sent().empty());

  RunResult reset = Run({"--dry-run", "games", "achievements", "reset-all-for-all-players", "--application-id", "1",
                         "--confirm-application-id", "1", "--confirm"});
  EXPECT_EQ(reset.code, 0) << reset.err;
  EXPECT_NE(reset.out.find(R"("status":"reset-all-for-all-players")"), std::string::npos) << reset.out;
  EXPECT_NE(reset.err.find("[DRY RUN] No changes were made."), std::string::npos) << reset.err;
  EXPECT_EQ(Sent(), std::vector<std::string>{
                        "GET gamesconfiguration.googleapis.com/games/v1configuration/applications/1/achievements"});
}

TEST_F(GamesEndToEnd, GroupsAskForHelp) {
  RunResult stray = Run({"games", "foo"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind("Unknown subcommand: foo\nUSAGE\n  vantor games <subcommand> [flags]\n\n"
                            "Manage Play Games Services achievements, leaderboards, and player progress.\n\n"
                            "Games commands use the https://www.googleapis.com/auth/androidpublisher OAuth\n",
                            0),
            0u)
      << stray.err;
  EXPECT_NE(stray.err.find("  - gamesManagement (https://gamesmanagement.googleapis.com) resets player\n"),
            std::string::npos);

  RunResult bare = Run({"games", "achievements"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err.rfind("USAGE\n  vantor games achievements <subcommand> [flags]\n\n"
                           "Manage achievement definitions and reset achievement progress.\n\nSUBCOMMANDS\n",
                           0),
            0u)
      << bare.err;
  RunResult sub_stray = Run({"games", "players", "foo"});
  EXPECT_EQ(sub_stray.code, 2);
  EXPECT_EQ(sub_stray.err.rfind("USAGE\n  vantor games players <subcommand>", 0), 0u) << sub_stray.err;

  RunResult help = Run({"games", "events", "reset-all-for-all-players", "--help"});
  EXPECT_NE(help.err.find(std::string("Reset all events for every tester in the application.\n\n") + kGlobalResetNote +
                          ".\n"),
            std::string::npos)
      << help.err;
}

}  // namespace
}  // namespace vantor::cli::games
