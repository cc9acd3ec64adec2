// The auth commands through the standalone executable, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/auth/sandbox_test.h"
#include "internal/config/config.h"
#include "internal/localexec/localexec.h"
#include "testsupport/command_runner.h"

namespace vantor::cli::auth {
namespace {

using authtest::RunResult;
using authtest::Sandbox;

RunResult runStandalone(const Sandbox& sb, const std::vector<std::string>& args) {
  return testsupport::RunProcess(
      {.Executable = VANTOR_STANDALONE_BIN,
       .Args = args,
       .Dir = sb.work,
       .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + sb.home, "VANTOR_AUDIT=off"}});
}

TEST(AuthEndToEnd, LoginDryRunAndDoctor) {
  Sandbox sb;
  const std::string pem = authtest::WriteServiceAccountKey(sb.work + "/k.json");
  const std::string key_body = pem.substr(40, 64);

  RunResult login = runStandalone(sb, {"auth", "login", "--service-account", "k.json"});
  ASSERT_EQ(login.code, 0) << login.err;
  EXPECT_EQ(login.out, "{\"config_path\":\"" + sb.GlobalConfig() +
                           "\",\"profile\":{\"name\":\"default\",\"type\":\"service_account\",\"key_path\":\"" +
                           sb.work + "/k.json\"}}\n");
  auto cfg = config::LoadAt(sb.GlobalConfig());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  ASSERT_EQ(cfg->Profiles.size(), 1u);
  EXPECT_EQ(cfg->Profiles[0].Name, "default");
  EXPECT_EQ(cfg->Profiles[0].KeyPath, sb.work + "/k.json");
  EXPECT_EQ(cfg->DefaultProfile, "default");
  const auto before = Sandbox::ReadFile(sb.GlobalConfig());

  RunResult dry = runStandalone(sb, {"--dry-run", "auth", "login", "--service-account", "k.json", "--profile", "ci"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "{\"config_path\":\"" + sb.GlobalConfig() + "\",\"dry_run\":true}\n");
  EXPECT_EQ(dry.err, "[DRY RUN] Would update configuration at " + sb.GlobalConfig() + "; no changes made.\n");
  EXPECT_EQ(Sandbox::ReadFile(sb.GlobalConfig()), before);

  RunResult doctor = runStandalone(sb, {"auth", "doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.err;
  EXPECT_EQ(doctor.out, "Auth Doctor\n  - profiles configured: 1\n  - default profile: default\nNo issues found.\n");

  RunResult status = runStandalone(sb, {"auth", "status", "--output", "json"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("\"profile\":\"default\""), std::string::npos) << status.out;

  // The key file is never read, let alone shown.
  for (const RunResult* r : {&login, &dry, &doctor, &status}) {
    EXPECT_EQ(r->out.find(key_body), std::string::npos);
    EXPECT_EQ(r->err.find(key_body), std::string::npos);
  }
}

// Logins started at once into one config.json follow one another: every profile is kept.
TEST(AuthEndToEnd, ConcurrentLoginsKeepEveryProfile) {
  constexpr int kRuns = 12;
  Sandbox sb;
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(sb.GlobalConfig());
    RunResult first = runStandalone(sb, {"auth", "login", "--service-account", "k.json"});
    ASSERT_EQ(first.code, 0) << first.err;

    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([&, i] {
        results[i] = runStandalone(sb, {"auth", "login", "--profile", "p" + std::to_string(i), "--service-account",
                                        "k.json", "--set-default=false"});
      });
    }
    for (auto& t : runs) t.join();
    for (const RunResult& r : results) EXPECT_EQ(r.code, 0) << r.err;

    auto cfg = config::LoadAt(sb.GlobalConfig());
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    std::set<std::string> names;
    for (const auto& p : cfg->Profiles) names.insert(p.Name);
    std::set<std::string> want = {"default"};
    for (int i = 0; i < kRuns; ++i) want.insert("p" + std::to_string(i));
    EXPECT_EQ(names, want) << "round " << round;
    EXPECT_EQ(cfg->Profiles.size(), want.size());
    EXPECT_EQ(cfg->DefaultProfile, "default");
  }
}

}  // namespace
}  // namespace vantor::cli::auth
