#include "internal/cli/init/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/config/config.h"
#include "internal/iox/writer.h"
#include "internal/localexec/localexec.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::init {
namespace {

namespace fs = std::filesystem;

const char* kNextWithLogin =
    "\nNext steps:\n  vantor auth login --service-account /path/to/key.json --local\n  vantor auth doctor\n";

mode_t permOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

using testsupport::RunResult;

// Standalone mode, from a scratch working directory with a scratch HOME; the working
// directory and the environment are restored afterwards.
class InitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    fs::create_directories(root_ + "/home");
    fs::current_path(dir_);
    env_.Set("HOME", root_ + "/home");
    env_.Set("PWD", dir_);
    env_.Unset("VANTOR_CONFIG_PATH");
  }

  RunResult Run(const std::vector<std::string>& args) { return testsupport::CommandRunner().Run(args); }

  std::string Config() const { return dir_ + "/.vantor/config.json"; }

  testsupport::TempDir tmp_{"vantor-init"};
  testsupport::ScopedEnv env_;
  testsupport::ScopedCwd cwd_;
  const std::string root_ = tmp_.Path();
  const std::string dir_ = root_ + "/project";
};

TEST_F(InitCommandTest, BareInitWritesAnEmptyConfiguration) {
  RunResult r = Run({"init", "ignored", "words"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"config_path\":\".vantor/config.json\",\"created\":true}\n");
  EXPECT_EQ(r.err, kNextWithLogin);
  EXPECT_EQ(permOf(Config()), 0600u);
  EXPECT_EQ(permOf(dir_ + "/.vantor"), 0700u);
  auto cfg = config::LoadAt(Config());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->DefaultProfile, "");
  EXPECT_TRUE(cfg->Profiles.empty());
  EXPECT_EQ(cfg->PackageName, "");
  EXPECT_EQ(cfg->Timeout.String(), "");
}

TEST_F(InitCommandTest, PackageKeyAndTimeout) {
  RunResult r =
      Run({"init", "--package", " com.example.app ", "--service-account", "keys/../key.json", "--timeout", " 90 "});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string key = dir_ + "/key.json";
  EXPECT_EQ(r.out, "{\"config_path\":\".vantor/config.json\",\"created\":true,\"package\":\"com.example.app\"}\n");
  EXPECT_EQ(r.err, "Warning: service account file not found at " + key + "\n\nNext steps:\n  vantor auth doctor\n");
  auto cfg = config::LoadAt(Config());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  EXPECT_EQ(cfg->PackageName, "com.example.app");
  EXPECT_EQ(cfg->DefaultProfile, "default");
  ASSERT_EQ(cfg->Profiles.size(), 1u);
  EXPECT_EQ(cfg->Profiles[0].Name, "default");
  EXPECT_EQ(cfg->Profiles[0].Type, "service_account");
  EXPECT_EQ(cfg->Profiles[0].KeyPath, key);
  EXPECT_EQ(cfg->Timeout.Raw, "90");
  const std::string written = testsupport::ReadFileOrEmpty(Config());
  EXPECT_NE(written.find("\"timeout\": \"90\""), std::string::npos) << written;

  // An existing key file gives no warning.
  std::ofstream(key) << "{}";
  RunResult again = Run({"init", "--force", "--service-account", key});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "\nNext steps:\n  vantor auth doctor\n");
}

TEST_F(InitCommandTest, RefusalsInOrder) {
  ASSERT_EQ(Run({"init", "--package", "first"}).code, 0);
  const std::string first = testsupport::ReadFileOrEmpty(Config());

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"init", "--timeout", "0s"}, "Error: --timeout must be a positive duration\n"},
      {{"init", "--timeout", "-1m"}, "Error: --timeout must be a positive duration\n"},
      {{"init", "--timeout", "soon"}, "Error: --timeout must be a positive duration\n"},
      {{"init", "--force", "--timeout", "0"}, "Error: --timeout must be a positive duration\n"},
      {{"init"}, "Error: config already exists at .vantor/config.json (use --force to overwrite)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << textx::Join(c.args, " ");
    EXPECT_EQ(r.err, c.err) << textx::Join(c.args, " ");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty(Config()), first);

  RunResult forced = Run({"init", "--force", "--package", "second"});
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(config::LoadAt(Config())->PackageName, "second");

  // Only a legacy file: refused without --force; with it the JSON file is written beside.
  fs::remove(Config());
  std::ofstream(dir_ + "/.vantor/config.yaml") << "package_name: old\n";
  RunResult legacy = Run({"init"});
  EXPECT_EQ(legacy.code, 1);
  EXPECT_EQ(legacy.err, "Error: config already exists at .vantor/config.yaml (use --force to overwrite)\n");
  ASSERT_EQ(Run({"init", "--force"}).code, 0);
  EXPECT_TRUE(fs::exists(Config()));
  EXPECT_TRUE(fs::exists(dir_ + "/.vantor/config.yaml"));

  // Something that cannot be examined.
  fs::remove_all(dir_ + "/.vantor");
  std::ofstream(dir_ + "/.vantor") << "a file, not a directory";
  RunResult blocked = Run({"init"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.err, "Error: inspect existing config: stat .vantor/config.json: not a directory\n");
}

TEST_F(InitCommandTest, DryRunWritesNothing) {
  RunResult r = Run({"--dry-run", "init", "--package", "com.example.app", "--service-account", "k.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"config_path\":\".vantor/config.json\",\"created\":false,\"dry_run\":true}\n");
  EXPECT_EQ(r.err, "Warning: service account file not found at " + dir_ +
                       "/k.json\n[DRY RUN] Would write .vantor/config.json. No changes were made.\n");
  EXPECT_FALSE(fs::exists(dir_ + "/.vantor"));
}

// The standalone executable, run as a user would, in a scratch directory and HOME.
TEST(InitCommandBinary, WritesPrivateProjectConfiguration) {
  testsupport::TempDir tmp("vantor-initbin");
  const std::string dir = tmp.Path();
  localexec::Request req;
  req.Executable = VANTOR_STANDALONE_BIN;
  req.Args = {"init", "--package", "com.example.app", "--timeout", "90"};
  req.Dir = dir;
  req.Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir, "VANTOR_AUDIT=off"};
  auto out = std::make_shared<iox::StringWriter>();
  req.Stdout = out;
  errs::Error err = localexec::SystemRunner()->Run(ctx::Context::Background(), req);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(out->str(), "{\"config_path\":\".vantor/config.json\",\"created\":true,\"package\":\"com.example.app\"}\n");
  EXPECT_EQ(permOf(dir + "/.vantor/config.json"), 0600u);
  EXPECT_EQ(permOf(dir + "/.vantor"), 0700u);
  EXPECT_NE(testsupport::ReadFileOrEmpty(dir + "/.vantor/config.json").find("\"package_name\": \"com.example.app\""),
            std::string::npos);

  // The relay build has no init command.
  req.Executable = VANTOR_BIN;
  req.Args = {"init"};
  EXPECT_TRUE(localexec::SystemRunner()->Run(ctx::Context::Background(), req));
}

}  // namespace
}  // namespace vantor::cli::init
