#include "internal/cli/auth/auth_doctor.h"

#include <gtest/gtest.h>

#include "internal/cli/auth/sandbox_test.h"
#include "internal/config/config.h"

namespace vantor::cli::auth {
namespace {

using authtest::RunResult;
using authtest::Sandbox;

TEST(AuthDoctor, TextReports) {
  Sandbox sb;
  struct Case {
    std::string file;  // the global configuration, or empty for none
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    int code;
  } cases[] = {
      {"", {}, "Auth Doctor\n  - no profiles configured\nFound 1 warning(s) and 0 error(s).\n", 0},
      {"",
       {{"VANTOR_SERVICE_ACCOUNT_JSON", "/k.json"}},
       "Auth Doctor\n  - no profiles configured\n  - environment credentials detected\nFound 1 warning(s) and 0 "
       "error(s).\n",
       0},
      {"{\"profiles\": []}",
       {},
       "Auth Doctor\n  - no profiles configured\n  - no default profile selected\nFound 2 warning(s) and 0 error(s).\n",
       0},
      {R"({"profiles":[{"name":"a","type":"service_account"},{"name":"b","type":"oauth"}]})",
       {},
       "Auth Doctor\n  - profiles configured: 2\n  - no default profile selected\nFound 1 warning(s) and 0 error(s).\n",
       0},
      {R"({"profiles":[{"name":"a","type":"service_account"},{"name":"b","type":"oauth"}]})",
       {{"VANTOR_PROFILE", "b"}},
       "Auth Doctor\n  - profiles configured: 2\n  - default profile: b\nNo issues found.\n",
       0},
      {R"({"profiles":[{"name":"only","type":"service_account"}]})",
       {},
       "Auth Doctor\n  - profiles configured: 1\n  - default profile: only\nNo issues found.\n",
       0},
      {"{",
       {},
       "Auth Doctor\n  - failed to load config: invalid config at " + sb.GlobalConfig() +
           ": unexpected end of JSON input\nFound 0 warning(s) and 1 error(s).\n",
       1},
  };
  for (const auto& tc : cases) {
    std::filesystem::remove_all(sb.home + "/.vantor");
    if (!tc.file.empty()) Sandbox::WriteFile(sb.GlobalConfig(), tc.file);
    for (const auto& [k, v] : tc.env) sb.Set(k, v);
    RunResult r = sb.Run({"auth", "doctor"});
    for (const auto& [k, v] : tc.env) sb.Unset(k);
    EXPECT_EQ(r.code, tc.code) << tc.file;
    EXPECT_EQ(r.out, tc.out) << tc.file;
    // A failing report is the whole output: nothing follows it.
    EXPECT_EQ(r.err, "") << tc.file;
  }
}

TEST(AuthDoctor, JSONSucceedsWhateverTheCount) {
  Sandbox sb;
  Sandbox::WriteFile(sb.GlobalConfig(), "{");
  RunResult r = sb.Run({"auth", "doctor", "--output", "JSON"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"errors\":1,\"warnings\":0,\"checks\":[\"failed to load config: invalid config at " + sb.GlobalConfig() +
                ": unexpected end of JSON input\"]}\n");

  r = sb.Run({"auth", "doctor", "--output", "json", "--pretty", "--fix"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"report\": {\n    \"errors\": 1,\n    \"warnings\": 0,\n    \"checks\": [\n      \"failed to load "
            "config: invalid config at " +
                sb.GlobalConfig() + ": unexpected end of JSON input\"\n    ]\n  },\n  \"fixes\": null\n}\n");
}

TEST(AuthDoctor, FlagRefusals) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--confirm"}, "--confirm requires --fix"},
      {{"--output", "table"}, "unsupported format: table"},
      {{"--output", "md"}, "unsupported format: md"},
      {{"--pretty"}, "--pretty is only valid with JSON output"},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> args = {"auth", "doctor"};
    args.insert(args.end(), tc.flags.begin(), tc.flags.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 1) << tc.message;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
  }
}

TEST(AuthDoctor, FixesOnlyWithConfirmAndOutsideDryRun) {
  Sandbox sb;
  const std::string dir = sb.home + "/.vantor";
  const std::string dry = "\nFix Results:\n  [dry_run] config_directory: Would create " + dir +
                          "\n  [dry_run] config_file: Would create default config at " + sb.GlobalConfig() + "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"auth", "doctor", "--fix"}, {"--dry-run", "auth", "doctor", "--fix", "--confirm"}}) {
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Auth Doctor\n  - no profiles configured\nFound 1 warning(s) and 0 error(s).\n" + dry);
    EXPECT_FALSE(std::filesystem::exists(dir));
  }

  RunResult r = sb.Run({"auth", "doctor", "--fix", "--confirm", "--output", "json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"report\":{\"errors\":0,\"warnings\":1,\"checks\":[\"no profiles configured\"]},\"fixes\":[{\"name\":"
            "\"config_directory\",\"status\":\"fixed\",\"message\":\"Created " +
                dir + "\"},{\"name\":\"config_file\",\"status\":\"fixed\",\"message\":\"Created default config at " +
                sb.GlobalConfig() + "\"}]}\n");
  EXPECT_EQ(Sandbox::Mode(dir), 0700u);
  EXPECT_EQ(Sandbox::Mode(sb.GlobalConfig()), 0600u);
  EXPECT_TRUE(config::LoadAt(sb.GlobalConfig())->Profiles.empty());

  // Everything in place: nothing to do, unless a key file waits for a login.
  r = sb.Run({"auth", "doctor", "--fix"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Auth Doctor\n  - no profiles configured\n  - no default profile selected\nFound 2 warning(s) and 0 "
            "error(s).\nNo fixes available.\n");
  sb.Set("VANTOR_SERVICE_ACCOUNT", sb.work + "/missing.json");
  EXPECT_NE(sb.Run({"auth", "doctor", "--fix"}).out.find("No fixes available."), std::string::npos);
  Sandbox::WriteFile(sb.work + "/k.json", "{}");
  sb.Set("VANTOR_SERVICE_ACCOUNT", sb.work + "/k.json");
  r = sb.Run({"auth", "doctor", "--fix"});
  EXPECT_NE(r.out.find("\nFix Results:\n  [manual_action_required] service_account: Run: vantor auth login "
                       "--service-account " +
                       sb.work + "/k.json\n"),
            std::string::npos)
      << r.out;
}

TEST(AuthDoctor, FailedRepairIsARecord) {
  Sandbox sb;
  // A home that is a dangling link: nothing can be created below it.
  const std::string home = sb.root + "/dangling";
  std::filesystem::create_symlink(sb.root + "/gone/home", home);
  sb.Set("HOME", home);
  std::vector<fixResult> fixes = attemptFixes(ctx::Context::Background(), authReport{}, true);
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_EQ(fixes[0].Name, "config_directory");
  EXPECT_EQ(fixes[0].Status, "failed");
  EXPECT_EQ(fixes[0].Message.rfind("Failed to create " + home + "/.vantor: ", 0), 0u) << fixes[0].Message;
  EXPECT_EQ(fixes[1].Name, "config_file");
  EXPECT_EQ(fixes[1].Status, "failed");
  EXPECT_EQ(fixes[1].Message.rfind("Failed to create directory " + home + "/.vantor: ", 0), 0u) << fixes[1].Message;
}

}  // namespace
}  // namespace vantor::cli::auth
