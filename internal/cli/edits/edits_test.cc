#include "internal/cli/edits/edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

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

}  // namespace
}  // namespace vantor::cli::edits
