#include "internal/cli/corvane/corvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/corvane/relay_error.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::cli::corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::FakeBackend;
using testsupport::RunResult;
using FakeAnswer = FakeBackend::Answer;

const std::string kID = "123e4567-e89b-12d3-a456-426614174000";
const std::string kNotConnected =
    "Error: The Team's owner hasn't connected Google Play.\n\nHint: Ask the Team's owner to connect Google Play in "
    "Corvane (Settings \u203a Developer \u203a Google Play), then retry. Do not ask for a key file.\n";

// Runs vantor in relay mode against a fake backend, from a scratch working directory that
// lies outside any project and holds no project file.
class CorvaneCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::current_path(scratch_);
    env.Set("PWD", scratch_);
    env.Set("CORVANE_BACKEND_URL", backend.URL());
    env.Set("CORVANE_TEAM_TOKEN", "team-token");
    env.Set("CORVANE_PROJECTS_DIR", scratch_ + "/projects");
    for (const char* name :
         {"CORVANE_TEAM_TOKEN_FILE", "CORVANE_AGENT_ID", "VANTOR_ACCOUNT", "VANTOR_PROJECT", "VANTOR_PACKAGE",
          "VANTOR_PACKAGE_NAME", "VANTOR_DEFAULT_OUTPUT", "CORVANE_PROJECTS_DIRECTORY"}) {
      env.Unset(name);
    }
    runner_.mode = testsupport::kRelay;
  }

  RunResult Run(const std::vector<std::string>& args) { return runner_.Run(args); }

  static jsonx::Value Lookup(bool exists, const std::vector<std::pair<std::string, std::string>>& asked,
                             const std::string& binding = "") {
    jsonx::Value v = jsonx::Value::EmptyObject();
    v.AppendMember("packageName", "com.example.app");
    v.AppendMember("exists", exists);
    if (!binding.empty()) v.AppendMember("binding", binding);
    if (exists) v.AppendMember("serviceAccount", FakeBackend::Account("sa-1", "publisher@team.iam"));
    jsonx::Value list = jsonx::Value::EmptyArray();
    for (const auto& [email, probe] : asked) {
      list.Append(jsonx::Value::EmptyObject()
                      .AppendMember("serviceAccount", FakeBackend::Account("id-" + email, email))
                      .AppendMember("probe", probe));
    }
    v.AppendMember("accounts", list);
    return v;
  }

  FakeBackend backend;
  testsupport::ScopedEnv env;
  testsupport::TempDir tmp_{"vantor-corvanecmd"};
  const std::string scratch_ = tmp_.Path();

 private:
  testsupport::ScopedCwd cwd_;
  testsupport::CommandRunner runner_;
};

TEST_F(CorvaneCommandTest, AccountsTable) {
  backend.SetServiceAccountItems({FakeBackend::Account("sa-1", "publisher@team.iam.gserviceaccount.com", "team-prod"),
                                  FakeBackend::Account("sa-22", "ci@x.iam", "")});
  env.Set("CORVANE_AGENT_ID", "agent-9");
  RunResult r = Run({"accounts"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "EMAIL                                   CLOUD PROJECT  ID\n"
            "publisher@team.iam.gserviceaccount.com  team-prod      sa-1\n"
            "ci@x.iam                                               sa-22\n");
  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/teams/self/google-play/service-accounts");
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer team-token");
  EXPECT_EQ(log[0].Header("Accept"), "application/json");
  EXPECT_EQ(log[0].Header("X-Corvane-Agent-ID"), "agent-9");
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Project-ID"));
}

TEST_F(CorvaneCommandTest, AccountsJSON) {
  backend.SetServiceAccounts(FakeAnswer(
      200, R"({"items":[{"id":"sa-1","clientEmail":"a<b>@x","fileName":"key.json","lastCheck":{"ok":true},"x":1}]})"));
  RunResult r = Run({"accounts", "--output", " JSON "});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"id\": \"sa-1\",\n"
            "    \"clientEmail\": \"a\\u003cb\\u003e@x\",\n"
            "    \"fileName\": \"key.json\",\n"
            "    \"lastCheck\": {\n"
            "      \"ok\": true\n"
            "    }\n"
            "  }\n"
            "]\n");

  backend.SetServiceAccounts(FakeAnswer(200, R"({"items":null})"));
  RunResult none = Run({"accounts", "--output=json"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
}

TEST_F(CorvaneCommandTest, AccountsFailures) {
  RunResult table = Run({"accounts"});
  EXPECT_EQ(table.code, 3);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err, kNotConnected);

  // The backend is asked before the format is checked, also for a format no command knows;
  // the message names the value as given.
  for (std::string given : {"markdown", "yaml", " YAML "}) {
    SCOPED_TRACE(given);
    backend.ClearRequests();
    RunResult format = Run({"accounts", "--output", given});
    EXPECT_EQ(format.code, 2);
    ASSERT_EQ(backend.Requests().size(), 1u);
    EXPECT_EQ(backend.Requests()[0].path, "/api/teams/self/google-play/service-accounts");
    EXPECT_EQ(format.out, "");
    EXPECT_EQ(format.err.rfind("USAGE\n  vantor accounts [--output table|json]\n", 0), 0u) << format.err;
    const std::string message = "\nError: unsupported --output \"" + given + "\" (table or json)\n";
    EXPECT_TRUE(textx::HasSuffix(format.err, message)) << format.err;
  }

  RunResult extra = Run({"accounts", "stray"});
  EXPECT_EQ(extra.code, 2);
  EXPECT_NE(extra.err.find("Error: unexpected argument \"stray\"\n"), std::string::npos) << extra.err;

  backend.SetServiceAccounts(FakeBackend::Refusal(403, "google_play_account_needs_attention", "Key revoked."));
  RunResult refused = Run({"accounts"});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.err.rfind("Error: Key revoked.\n\nHint: Tell the Team's owner;", 0), 0u) << refused.err;

  // An answer over 4 MiB is cut and then cannot be read.
  backend.SetServiceAccounts(FakeAnswer(200, R"({"items":[],"pad":")" + std::string(4 << 20, 'p') + "\"}"));
  RunResult big = Run({"accounts"});
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.err, "Error: Corvane answered something vantor cannot read (unexpected end of JSON input).\n");
}

TEST_F(CorvaneCommandTest, SettingsAndReachability) {
  env.Unset("CORVANE_BACKEND_URL");
  RunResult unset = Run({"accounts"});
  EXPECT_EQ(unset.code, 2);
  EXPECT_EQ(unset.err, "Error: CORVANE_BACKEND_URL is unavailable; vantor only works inside a Corvane environment.\n");

  env.Set("CORVANE_BACKEND_URL", "http://corvane.example");
  RunResult plain = Run({"accounts"});
  EXPECT_EQ(plain.code, 2);
  EXPECT_EQ(plain.err, "Error: CORVANE_BACKEND_URL must use https: vantor sends the Team token over https only.\n");

  env.Set("CORVANE_BACKEND_URL", backend.URL());
  env.Unset("CORVANE_TEAM_TOKEN");
  RunResult no_token = Run({"accounts"});
  EXPECT_EQ(no_token.code, 2);
  EXPECT_EQ(no_token.err, "Error: no Corvane Team credential is available in this environment.\n");
  EXPECT_TRUE(backend.Requests().empty());

  env.Set("CORVANE_TEAM_TOKEN", "s3cret");
  env.Set("CORVANE_BACKEND_URL", "http://127.0.0.1:1/");
  RunResult down = Run({"accounts"});
  EXPECT_EQ(down.code, 1);
  EXPECT_EQ(down.err.rfind("Error: could not reach Corvane: Get \"http://127.0.0.1:1/api/teams/self/google-play/"
                           "service-accounts\": ",
                           0),
            0u)
      << down.err;
  EXPECT_NE(down.err.find("\n\nHint: Retry in a minute.\n"), std::string::npos) << down.err;
  EXPECT_EQ(down.err.find("s3cret"), std::string::npos);
}

TEST_F(CorvaneCommandTest, AppCheckManaged) {
  backend.SetAppLookup("com.example.app", FakeAnswer(200, jsonx::Marshal(Lookup(true, {}))));
  RunResult r = Run({"--account", " ci@x.iam ", "app", "check", "--project", kID, "--package", "com.example.app"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "com.example.app is in Play Console; publisher@team.iam manages it.\n");
  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/teams/self/projects/" + kID + "/google-play/apps/com.example.app");
  EXPECT_EQ(log[0].query, "account=ci%40x.iam");
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Project-ID"));
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Google-Play-Account"));

  // JSON prints the answer and nothing else.
  RunResult json = Run({"app", "check", "--project", kID, "--package", "com.example.app", "--output", "json"});
  EXPECT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\n  \"packageName\": \"com.example.app\",\n  \"exists\": true,\n", 0), 0u) << json.out;
  EXPECT_NE(json.out.find("\n  \"accounts\": []\n}\n"), std::string::npos) << json.out;
}

TEST_F(CorvaneCommandTest, AppCheckNotManageablePrintsTaskCards) {
  backend.SetAppLookup("com.example.app",
                       FakeAnswer(200, jsonx::Marshal(Lookup(false, {{"a@x.iam", "denied"}, {"b@x.iam", "absent"}}))));
  // The project comes from the working directory, the package from the project file.
  const std::string project_dir = scratch_ + "/projects/" + kID;
  fs::create_directories(project_dir + "/.corvane");
  fs::create_directories(project_dir + "/android");
  {
    std::ofstream f(project_dir + "/.corvane/corvane.android_beta.yaml");
    f << "name: demo\nsigning:\n  package: \"com.example.app\" # from the project\n";
  }
  fs::current_path(project_dir + "/android");
  env.Set("PWD", project_dir + "/android");

  const std::string want_err =
      "Error: com.example.app is not manageable by the Team's Google Play accounts: a@x.iam (denied), b@x.iam "
      "(absent).\n\nHint: " +
      vantor::corvane::AppNotFoundHint("com.example.app") + "\n";
  RunResult r = Run({"app", "check"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want_err);
  EXPECT_NE(r.err.find(R"({"appName":"<the app's name, at most 100 characters>","kind":"create_app",)"
                       R"("packageName":"com.example.app",)"),
            std::string::npos);
  EXPECT_NE(r.err.find(R"({"kind":"grant_access","packageName":"com.example.app",)"), std::string::npos);

  RunResult json = Run({"app", "check", "--output", "json"});
  EXPECT_EQ(json.code, 4);
  EXPECT_EQ(json.err, want_err);
  EXPECT_NE(json.out.find("\"probe\": \"denied\""), std::string::npos) << json.out;

  // With no account asked the sentence ends after the package.
  backend.SetAppLookup("com.example.app", FakeAnswer(200, jsonx::Marshal(Lookup(false, {}))));
  RunResult none = Run({"app", "check"});
  EXPECT_EQ(none.code, 4);
  EXPECT_EQ(none.err.rfind("Error: com.example.app is not manageable by the Team's Google Play accounts.\n\n", 0), 0u)
      << none.err;
}

TEST_F(CorvaneCommandTest, AppCheckFailures) {
  // No project: refused before any request.
  RunResult no_project = Run({"app", "check", "--package", "com.example.app"});
  EXPECT_EQ(no_project.code, 2);
  EXPECT_EQ(no_project.err,
            "Error: cannot tell which Project this is. Run vantor from inside a Project directory, or pass --project "
            "<project-id>.\n");
  EXPECT_TRUE(backend.Requests().empty());

  RunResult no_package = Run({"app", "check", "--project", kID});
  EXPECT_EQ(no_package.code, 2);
  EXPECT_EQ(no_package.err.rfind("USAGE\n  vantor app check [--package <applicationId>]", 0), 0u) << no_package.err;
  EXPECT_NE(no_package.err.find("\nError: name the app with --package <applicationId> (or set signing.package in "
                                ".corvane/corvane.android_beta.yaml)\n"),
            std::string::npos)
      << no_package.err;

  backend.SetAppLookup("com.example.app", FakeAnswer(200, jsonx::Marshal(Lookup(false, {}, "no_accounts"))));
  RunResult no_accounts = Run({"app", "check", "--project", kID, "--package", "com.example.app"});
  EXPECT_EQ(no_accounts.code, 3);
  EXPECT_EQ(no_accounts.err, kNotConnected);

  // A refusal of the backend names the app in its hint.
  backend.SetAppLookup("com.example.app",
                       FakeBackend::Refusal(404, "google_play_app_not_found", "Not in Play Console."));
  RunResult refused = Run({"app", "check", "--project", kID, "--package", "com.example.app"});
  EXPECT_EQ(refused.code, 4);
  EXPECT_EQ(refused.err,
            "Error: Not in Play Console.\n\nHint: " + vantor::corvane::AppNotFoundHint("com.example.app") + "\n");

  backend.SetAppLookup("com.example.app", FakeAnswer(200, "<html>"));
  RunResult bad = Run({"app", "check", "--project", kID, "--package", "com.example.app"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.rfind("Error: Corvane answered something vantor cannot read (invalid character '<'", 0), 0u)
      << bad.err;

  backend.SetAppLookup("com.example.app", FakeAnswer(200, jsonx::Marshal(Lookup(true, {}))));
  RunResult table = Run({"app", "check", "--project", kID, "--package", "com.example.app", "--output", "table"});
  EXPECT_EQ(table.code, 2);
  EXPECT_NE(table.err.find("Error: unsupported --output \"table\" (text or json)\n"), std::string::npos) << table.err;

  // A format no command knows: the backend is asked first all the same.
  backend.ClearRequests();
  RunResult yaml = Run({"app", "check", "--project", kID, "--package", "com.example.app", "--output", "yaml"});
  EXPECT_EQ(yaml.code, 2);
  ASSERT_EQ(backend.Requests().size(), 1u);
  EXPECT_EQ(backend.Requests()[0].path, "/api/teams/self/projects/" + kID + "/google-play/apps/com.example.app");
  EXPECT_EQ(yaml.out, "");
  EXPECT_EQ(yaml.err.rfind("USAGE\n  vantor app check [--package <applicationId>]", 0), 0u) << yaml.err;
  EXPECT_TRUE(textx::HasSuffix(yaml.err, "\nError: unsupported --output \"yaml\" (text or json)\n")) << yaml.err;
}

TEST_F(CorvaneCommandTest, AppGroup) {
  RunResult bare = Run({"app"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err.rfind("USAGE\n  vantor app check [flags]\n\nCheck that the Android app is in Play Console.\n", 0),
            0u)
      << bare.err;
  EXPECT_NE(bare.err.find("  check  Check that the app is in Play Console and which account manages it.\n"),
            std::string::npos)
      << bare.err;

  RunResult stray = Run({"app", "stray"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind("Unknown subcommand: stray\nUSAGE\n  vantor app check [flags]\n", 0), 0u) << stray.err;
}

}  // namespace
}  // namespace vantor::cli::corvane
