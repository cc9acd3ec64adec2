#include "internal/cli/edits/edits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"
#include "testsupport/dropping_proxy.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::cli::edits {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kEdit = R"({"id":"E1","expiryTimeSeconds":"1700000000"})";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class EditsTest : public leaf::PlayCommandTest {};

TEST_F(EditsTest, CreateSendsAnEmptyEditWithTheToken) {
  fake.On("POST", kApps + "com.example.app/edits").Reply(FakeGoogle::JSON(kEdit));
  RunResult r = Run({"edits", "create", "--package", "com.example.app"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"expiryTimeSeconds\":\"1700000000\",\"id\":\"E1\"}\n");
  EXPECT_EQ(r.err, "");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header.Get("Authorization"), "Bearer fake-token");
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body), "{}");
}

// A time-out too long for the clock means no deadline in practice, never one in the past.
TEST_F(EditsTest, TimeOutsTooLongForTheClockLetCallsRun) {
  fake.On("GET", kApps + "p/edits/E1").Reply(FakeGoogle::JSON(kEdit));
  struct Case {
    const char* name;
    const char* variable;  // nullptr: the configuration's "timeout"
    const char* value;
  } cases[] = {
      {"duration", "VANTOR_TIMEOUT", "2562047h"},
      {"seconds", "VANTOR_TIMEOUT_SECONDS", "9223372036"},
      {"configuration", nullptr, "2562047h"},
  };
  for (const Case& tc : cases) {
    testsupport::ScopedEnv scoped;
    if (tc.variable) {
      scoped.Set(tc.variable, tc.value);
    } else {
      env.WriteConfig(textx::Sprintf(R"({"timeout":%q})", tc.value));
    }
    RunResult r = Run({"edits", "get", "--package", "p", "--edit", "E1"});
    EXPECT_EQ(r.code, 0) << tc.name << ": " << r.err;
  }
}

TEST_F(EditsTest, EachLeafCallsItsMethodWithTheEditAsTyped) {
  fake.OnPrefix("", kApps).Reply(FakeGoogle::JSON(kEdit));
  fake.On("DELETE", kApps + "p/edits/E1").Reply(FakeGoogle::Empty(204));
  struct Case {
    std::vector<std::string> args;
    std::string method, path, query, out;
  } cases[] = {
      {{"get", "--edit", "E1"}, "GET", "p/edits/E1", "", kEdit},
      {{"validate", "--edit", "E1"}, "POST", "p/edits/E1:validate", "", kEdit},
      // The word selects its leaf whatever its case; the parameter only with the switch.
      {{"COMMIT", "--edit", "E1"}, "POST", "p/edits/E1:commit", "", kEdit},
      {{"commit", "--edit", "E1", "--changes-not-sent-for-review"}, "POST", "p/edits/E1:commit", "true", kEdit},
      {{"delete", "--edit", "E1", "--confirm"}, "DELETE", "p/edits/E1", "", "null"},
      // Only the check ignores the blanks: the id goes out as typed, the package trimmed.
      {{"get", "--edit", " E 2"}, "GET", "p/edits/%20E%202", "", kEdit},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = {"edits"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", " p "});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << tc.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << tc.args[0];
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u) << tc.args[0];
    EXPECT_EQ(reqs[0].Method, tc.method);
    EXPECT_EQ(reqs[0].Path, kApps + tc.path);
    EXPECT_EQ(reqs[0].Query.Has("changesNotSentForReview"), !tc.query.empty()) << tc.args[0];
    EXPECT_EQ(reqs[0].Query.Get("changesNotSentForReview"), tc.query);
    // The edit is printed in the API's member order: sorted.
    EXPECT_EQ(r.out, tc.out == kEdit ? "{\"expiryTimeSeconds\":\"1700000000\",\"id\":\"E1\"}\n" : tc.out + "\n");
  }
}

TEST_F(EditsTest, GroupWithoutLeafPrintsItsUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"edits"}, {"edits", "frob"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("USAGE\n  vantor edits <subcommand> [flags]\n", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "  commit    Commit an edit.\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "frob"));
  }
}

TEST_F(EditsTest, RefusedBeforeTheConfigurationIsRead) {
  // A configuration that cannot be read: any check that reached the service would fail on it.
  env.WriteConfig("{not json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete", "--package", "p", "--edit", "E1"}, "Error: --confirm is required\n"},
      {{"delete"}, "Error: --edit is required\n"},
      {{"get", "--edit", "  "}, "Error: --edit is required\n"},
      {{"commit", "--package", "p"}, "Error: --edit is required\n"},
      {{"get", "--edit", "E1", "--output", "table", "--pretty"}, "Error: --pretty is only valid with JSON output\n"},
      {{"create", "--output", "yaml"}, "Error: unsupported output format: yaml\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"edits"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(fake.Requests().empty());

  // The service comes before the package.
  RunResult r = Run({"edits", "create"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: failed to load config: ")) << r.err;
}

TEST_F(EditsTest, NoPackageAnywhere) {
  RunResult r = Run({"edits", "get", "--edit", "E1", "--package", "  "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --package is required\n");
  EXPECT_TRUE(fake.Requests().empty());

  // The environment names it when the flag does not.
  fake.On("GET", kApps + "from.env/edits/E1").Reply(FakeGoogle::JSON(kEdit));
  runner.SetEnv("VANTOR_PACKAGE", "from.env");
  EXPECT_EQ(Run({"edits", "get", "--edit", "E1"}).code, 0);
}

TEST_F(EditsTest, APIFailuresAreClassifiedByStatus) {
  fake.On("GET", kApps + "p/edits/gone").Reply(FakeGoogle::GoogleError(404, "Edit not found", "notFound"));
  fake.On("GET", kApps + "p/edits/locked").Reply(FakeGoogle::GoogleError(403, "No access", "forbidden"));
  RunResult missing = Run({"edits", "get", "--package", "p", "--edit", "gone"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(textx::HasPrefix(missing.err, "Error: googleapi: Error 404: Edit not found")) << missing.err;
  // Unwrapped: the frame's own hint for the status.
  EXPECT_TRUE(contains(missing.err, "\n\nHint: Resource not found.")) << missing.err;
  EXPECT_EQ(Run({"edits", "get", "--package", "p", "--edit", "locked"}).code, 13);
}

TEST_F(EditsTest, DryRunAnswersWritesLocallyButReads) {
  RunResult commit = Run({"--dry-run", "edits", "commit", "--package", "p", "--edit", "E1"});
  ASSERT_EQ(commit.code, 0) << commit.err;
  EXPECT_EQ(commit.out, "{}\n");
  EXPECT_TRUE(textx::HasPrefix(commit.err, "[DRY RUN] POST " + fake.URL(kApps + "p/edits/E1:commit"))) << commit.err;
  EXPECT_TRUE(textx::HasSuffix(commit.err, "[DRY RUN] No changes were made.\n")) << commit.err;

  RunResult del = Run({"--dry-run", "edits", "delete", "--package", "p", "--edit", "E1", "--confirm"});
  EXPECT_EQ(del.out, "null\n");
  EXPECT_TRUE(APIRequests().empty());

  fake.On("GET", kApps + "p/edits/E1").Reply(FakeGoogle::JSON(kEdit));
  EXPECT_EQ(Run({"--dry-run", "edits", "get", "--package", "p", "--edit", "E1"}).code, 0);
  EXPECT_EQ(APIRequests().size(), 1u);
}

TEST_F(EditsTest, TableAndMarkdownFallBackToIndentedJSON) {
  fake.On("POST", kApps + "p/edits").Reply(FakeGoogle::JSON(kEdit));
  const std::string indented = "{\n  \"expiryTimeSeconds\": \"1700000000\",\n  \"id\": \"E1\"\n}\n";
  EXPECT_EQ(Run({"edits", "create", "--package", "p", "--output", "table"}).out, indented);
  EXPECT_EQ(Run({"edits", "create", "--package", "p", "--output", "markdown"}).out, "```json\n" + indented + "```\n");
}

// The repository prompt follows a printed commit only: not a failed one, not a dry run.
TEST_F(EditsTest, RepositoryPromptOnlyAfterAPrintedCommit) {
  testsupport::TempDir bin("vantor-bin");
  bin.Write("gh", "#!/bin/sh\nexit 0\n", 0755);
  runner.UnsetEnv("VANTOR_NO_STAR_PROMPT").SetEnv("PATH", bin.Path());
  fake.On("POST", kApps + "p/edits/bad:commit").Reply(FakeGoogle::GoogleError(400, "Edit invalid", "badRequest"));
  fake.On("POST", kApps + "p/edits/E1:commit").Reply(FakeGoogle::JSON(kEdit));

  RunResult dry = Run({"--dry-run", "edits", "commit", "--package", "p", "--edit", "E1"});
  EXPECT_FALSE(contains(dry.err, "Is vantor useful")) << dry.err;
  RunResult failed = Run({"edits", "commit", "--package", "p", "--edit", "bad"});
  EXPECT_EQ(failed.code, 10);
  EXPECT_FALSE(contains(failed.err, "Is vantor useful")) << failed.err;
  RunResult done = Run({"edits", "commit", "--package", "p", "--edit", "E1"});
  EXPECT_EQ(done.code, 0);
  EXPECT_TRUE(textx::HasPrefix(done.err, "Is vantor useful")) << done.err;
}

// Relay mode: the request goes to the backend's relay path with the Team token.
TEST(EditsRelay, CreateGoesThroughTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, kEdit};
  });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"edits", "create", "--package", "com.example.app"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"expiryTimeSeconds\":\"1700000000\",\"id\":\"E1\"}\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path,
            "/api/teams/self/google-play/relay/androidpublisher.googleapis.com"
            "/androidpublisher/v3/applications/com.example.app/edits");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer team-token");
  EXPECT_EQ(textx::TrimSpace(reqs[0].body), "{}");
}

// Relay mode under faults: each run ends with a message that says what happened and what to
// do, and nothing goes anywhere but the backend.
class EditsRelayFaultsTest : public ::testing::Test {
 protected:
  EditsRelayFaultsTest() {
    env.UseBackend(backend);
    runner.mode = testsupport::kRelay;
  }
  RunResult Run(const std::vector<std::string>& args) const { return runner.Run(args); }

  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  testsupport::CommandRunner runner;
};

// The backend accepted the commit, but what it answered cannot be read, or its answer was cut
// off after the commit went out: either way the edit may be committed, and the run says so.
TEST_F(EditsRelayFaultsTest, ACommitOfUnknownOutcomeSaysItMayHaveBeenApplied) {
  backend.OnRelay([](const testsupport::FakeBackend::Request&) { return testsupport::FakeBackend::Answer{200, ""}; });
  const std::vector<std::string> commit = {"edits", "commit", "--package", "com.example.app", "--edit", "E1"};
  RunResult empty = Run(commit);
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(contains(empty.err,
                       "googleapi: answer of androidpublisher.edits.commit: Corvane's backend accepted the "
                       "request (200 OK), but its answer could not be read (an empty body, not JSON: EOF); "
                       "the change may have been applied\n"))
      << empty.err;
  EXPECT_EQ(backend.Requests().size(), 1u);

  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    backend.ClearRequests();
    const int port = std::stoi(urlx::Parse(backend.URL())->Port());
    testsupport::DroppingProxy proxy(
        port, [](std::string_view method, std::string_view) { return method == "POST"; }, reset);
    runner.SetEnv("CORVANE_BACKEND_URL", proxy.URL());
    RunResult cut = Run(commit);
    EXPECT_TRUE(proxy.Dropped());
    EXPECT_EQ(cut.code, 1);
    EXPECT_TRUE(contains(cut.err, "\": sent to Corvane, but no answer came: ")) << cut.err;
    EXPECT_TRUE(contains(cut.err, reset ? ": read: connection reset by peer; " : ": EOF; ")) << cut.err;
    EXPECT_TRUE(contains(cut.err, "; the POST is not sent again, as the server may have acted on it\n")) << cut.err;
    EXPECT_FALSE(contains(cut.err, "could not reach")) << cut.err;
    EXPECT_EQ(backend.Requests().size(), 1u);
  }
}

// A redirect that the backend answers is not followed: the other server gets nothing, and the
// hint points to the backend address.
TEST_F(EditsRelayFaultsTest, ABackendRedirectIsNotFollowed) {
  testsupport::TestServer other;
  std::atomic<int> hits{0};
  other.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(kEdit, "application/json");
  });
  const std::string elsewhere = other.URL("/androidpublisher/v3/applications/p/edits/E1");
  backend.OnRelay([&](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{302, "", {{"Location", elsewhere}}};
  });
  RunResult r = Run({"edits", "get", "--package", "p", "--edit", "E1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Corvane's backend answered the GET with a redirect (302 Found) to " + elsewhere +
                       "; a relayed call is answered by the backend alone, so vantor does not follow it.\n\nHint: "
                       "Check CORVANE_BACKEND_URL: it must name the Corvane backend itself, which answers without "
                       "redirecting.\n");
  EXPECT_EQ(hits.load(), 0);
  EXPECT_EQ(backend.Requests().size(), 1u);
}

// A project file that is there but over the reader's bound ends the command naming it; the
// package of the project above is not used in its place.
TEST_F(EditsRelayFaultsTest, AnOversizedProjectFileIsAnError) {
  testsupport::TempDir tree("vantor-edits-project");
  const std::string file = ".corvane/corvane.android_beta.yaml";
  tree.Write(file, "signing:\n  package: com.parent\n");
  const std::string big = tree.Write("app/" + file, "signing:\n  package: com.app\n" + std::string(1 << 20, '#'));
  testsupport::ScopedCwd cwd(tree.Path() + "/app");
  runner.SetEnv("PWD", tree.Path() + "/app");
  RunResult r = Run({"edits", "create"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: cannot read the Corvane project file: read " + big + ": file too large (over 1 MiB)\n");
  EXPECT_TRUE(backend.Requests().empty());
}

// Settings that keep the relay from working name what to fix.
TEST_F(EditsRelayFaultsTest, SettingsMessagesNameWhatToFix) {
  testsupport::TempDir dir("vantor-edits-token");
  const std::string token_file = dir.Write("token", "");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {"empty token file",
       {{"CORVANE_TEAM_TOKEN", std::nullopt}, {"CORVANE_TEAM_TOKEN_FILE", token_file}},
       "Error: no Corvane Team credential is available in this environment: the token file " + token_file +
           " (CORVANE_TEAM_TOKEN_FILE) is empty, and CORVANE_TEAM_TOKEN is not set.\n",
       2},
      {"backend URL with a fragment",
       {{"CORVANE_BACKEND_URL", backend.URL() + "#f"}},
       "Error: CORVANE_BACKEND_URL is not a valid URL: a backend address has no query or fragment (\"?\" or \"#\"); "
       "set it to the scheme, host and path alone.\n",
       2},
      {"backend URL with a query",
       {{"CORVANE_BACKEND_URL", backend.URL() + "/?x=1"}},
       "Error: CORVANE_BACKEND_URL is not a valid URL: a backend address has no query or fragment (\"?\" or \"#\"); "
       "set it to the scheme, host and path alone.\n",
       2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::CommandRunner one = runner;
    for (const auto& [name, value] : tc.env) {
      if (value) {
        one.SetEnv(name, *value);
      } else {
        one.UnsetEnv(name);
      }
    }
    RunResult r = one.Run({"edits", "get", "--package", "p", "--edit", "E1"});
    EXPECT_EQ(r.code, tc.code);
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(backend.Requests().empty());

  // A 401 of Google's, passed through: Google refused the backend's credentials, so the hint
  // says they are invalid or expired, naming neither the Team token nor `auth login`. The
  // backend's own 401 points to the Team token and the backend. A 2xx answer that is a web
  // page names the request and says it was not JSON.
  backend.OnRelay([](const testsupport::FakeBackend::Request& req) {
    if (req.google_path.find("/E1") != std::string::npos) {
      return testsupport::FakeBackend::GoogleError(401, "Request had invalid authentication credentials.",
                                                   "UNAUTHENTICATED");
    }
    if (req.google_path.find("/E3") != std::string::npos) {
      return testsupport::FakeBackend::Refusal(401, "relay_forbidden", "The Team token was not accepted.");
    }
    return testsupport::FakeBackend::Answer{200, "<html>sign in</html>", {}, "text/html"};
  });
  RunResult unauthorized = Run({"edits", "get", "--package", "p", "--edit", "E1"});
  EXPECT_EQ(unauthorized.code, 3);
  EXPECT_TRUE(contains(unauthorized.err,
                       "\n\nHint: Your credentials are invalid or expired: Google refused the service account "
                       "Corvane signs with for this Project. Tell the Team's owner; they replace the key in "
                       "Corvane's Google Play settings.\n"))
      << unauthorized.err;
  EXPECT_FALSE(contains(unauthorized.err, "auth login"));
  EXPECT_FALSE(contains(unauthorized.err, "Team token"));
  RunResult refused = Run({"edits", "get", "--package", "p", "--edit", "E3"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err,
            "Error: The Team token was not accepted.\n\nHint: The Team token was refused, or the backend is not "
            "your Team's. Check CORVANE_TEAM_TOKEN (or the file CORVANE_TEAM_TOKEN_FILE names) and "
            "CORVANE_BACKEND_URL, then retry.\n");
  RunResult page = Run({"edits", "get", "--package", "p", "--edit", "E2"});
  EXPECT_EQ(page.code, 1);
  EXPECT_TRUE(contains(page.err,
                       "googleapi: answer of androidpublisher.edits.get: Corvane's backend answered 200 OK "
                       "with a text/html body, not JSON (invalid character '<' looking for beginning of "
                       "value)\n"))
      << page.err;
}

}  // namespace
}  // namespace vantor::cli::edits
