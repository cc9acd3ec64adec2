// The programs started as services and some CI runners start them: without HOME, or with a
// HOME that names no directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using testsupport::FakePlayProgram;
using testsupport::RunResult;
using testsupport::TempDir;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// With HOME unset or empty, every setting from the environment is enough in both programs: the
// home comes from the password database, and a global configuration file that is not there is
// no failure.
TEST(NoHome, CommandsRunWithTheirSettingsFromTheEnvironment) {
  TempDir dir("no-home-e2e");
  FakePlayProgram fake{
      VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", R"({"apps":{"p":{}}})"), "--team-token", "tt"}};
  ASSERT_GT(fake.port(), 0);
  const std::vector<std::string> create = {"edits", "create", "--package", "p"};
  for (const char* home : {"HOME", "HOME="}) {
    SCOPED_TRACE(home);
    RunResult standalone = fake.RunStandalone(VANTOR_STANDALONE_BIN, create, {home, "VANTOR_CONFIG_PATH"});
    EXPECT_EQ(standalone.code, 0) << standalone.err;
    EXPECT_EQ(standalone.err, "");
    RunResult relayed = fake.RunRelayed(VANTOR_BIN, create, "tt", {home});
    EXPECT_EQ(relayed.code, 0) << relayed.err;
    EXPECT_EQ(relayed.err, "");
  }
  EXPECT_EQ(fake.TakeLog().size(), 4u);
}

// A home that is a file (HOME=/dev/null, as some service users have) holds no configuration:
// both programs run with their settings from the environment.
TEST(NoHome, AHomeThatIsAFileHoldsNoConfiguration) {
  TempDir dir("no-home-e2e");
  FakePlayProgram fake{
      VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", R"({"apps":{"p":{}}})"), "--team-token", "tt"}};
  ASSERT_GT(fake.port(), 0);
  const std::vector<std::string> create = {"edits", "create", "--package", "p"};
  RunResult standalone = fake.RunStandalone(VANTOR_STANDALONE_BIN, create, {"HOME=/dev/null", "VANTOR_CONFIG_PATH"});
  EXPECT_EQ(standalone.code, 0) << standalone.err;
  EXPECT_EQ(standalone.err, "");
  RunResult relayed = fake.RunRelayed(VANTOR_BIN, create, "tt", {"HOME=/dev/null"});
  EXPECT_EQ(relayed.code, 0) << relayed.err;
  EXPECT_EQ(relayed.err, "");
  EXPECT_EQ(fake.TakeLog().size(), 2u);
}

// The audit log goes into <home>/.vantor only when the home exists: a missing home is never
// created, a relative one never used.
TEST(NoHome, TheAuditLogNeverCreatesAHome) {
  TempDir dir("no-home-e2e");
  const std::string home = dir.Join("missing");
  auto version = [&](const std::string& home_value) {
    return testsupport::RunProcess({.Executable = VANTOR_BIN,
                                    .Args = {"version"},
                                    .Dir = dir.Path(),
                                    .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home_value}});
  };
  RunResult missing = version(home);
  EXPECT_EQ(missing.code, 0) << missing.err;
  EXPECT_FALSE(exists(home));

  RunResult relative = version("rel");
  EXPECT_EQ(relative.code, 0) << relative.err;
  EXPECT_FALSE(exists(dir.Join("rel")));

  dir.Mkdir("missing");
  RunResult present = version(home);
  EXPECT_EQ(present.code, 0) << present.err;
  EXPECT_TRUE(exists(home + "/.vantor/audit.log"));
}

// What the program keeps for itself (the invitation's marker after a release, with gh on
// PATH as on CI runners) never creates a missing home, nor goes under a relative one.
TEST(NoHome, NoFileOfItsOwnCreatesAHome) {
  TempDir dir("no-home-e2e");
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", R"({"apps":{"p":{}}})")}};
  ASSERT_GT(fake.port(), 0);
  dir.Write("bin/gh", "#!/bin/sh\nexit 0\n", 0755);
  dir.Write("app.aab", "PK");
  const std::string home = dir.Join("missing");
  auto release = [&](const std::string& home_value) {
    return fake.RunStandalone(VANTOR_STANDALONE_BIN,
                              {"release", "--package", "p", "--track", "internal", "--bundle", "app.aab"},
                              {"HOME=" + home_value, "PATH=" + dir.Join("bin") + ":/usr/bin:/bin",
                               "VANTOR_NO_STAR_PROMPT"});
  };
  for (const std::string& h : {home, std::string("rel")}) {
    RunResult r = release(h);
    EXPECT_EQ(r.code, 0) << h << ": " << r.err;
  }
  EXPECT_FALSE(exists(home));
  EXPECT_FALSE(exists(dir.Join("rel")));

  dir.Mkdir("missing");
  RunResult present = release(home);
  EXPECT_EQ(present.code, 0) << present.err;
  EXPECT_TRUE(exists(home + "/.vantor/star-prompted"));
}

// The writers of the configuration never make a missing home: they fail naming it.
TEST(NoHome, ConfigurationWritersNeverCreateAHome) {
  TempDir dir("no-home-e2e");
  dir.Write("key.json", "{}", 0600);
  const std::string home = dir.Join("missing");
  auto run = [&](const std::vector<std::string>& args) {
    return testsupport::RunProcess(
        {.Executable = VANTOR_STANDALONE_BIN,
         .Args = args,
         .Dir = dir.Path(),
         .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home, "VANTOR_AUDIT=off"}});
  };
  const std::string missing_home = "failed to get home directory: stat " + home + ": no such file or directory";
  struct Case {
    std::vector<std::string> args;
    std::string said;
    bool fails;  // the doctor reports a repair that failed without failing itself
  } cases[] = {
      {{"auth", "login", "--service-account", dir.Join("key.json")}, missing_home, true},
      {{"auth", "init"}, missing_home, true},
      {{"auth", "doctor", "--fix", "--confirm"}, missing_home, false},
  };
  for (const Case& tc : cases) {
    RunResult r = run(tc.args);
    if (tc.fails) {
      EXPECT_NE(r.code, 0) << tc.args[1];
    }
    EXPECT_NE((r.out + r.err).find(tc.said), std::string::npos) << tc.args[1] << ": " << r.out << r.err;
    EXPECT_FALSE(exists(home)) << tc.args[1];
  }
}

}  // namespace
}  // namespace vantor::cmd
