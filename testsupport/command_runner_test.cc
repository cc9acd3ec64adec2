#include "testsupport/command_runner.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "cmd/run.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/corvane/mode.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::testsupport {
namespace {

class memFS : public runctx::Filesystem {
 public:
  errs::Error AtomicWriteFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
  errs::Error CreateExclusiveFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
  errs::Result<std::string> ReadFile(const std::string&) override { return std::string(); }
};

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// A top-level command that reports what its run sees.
class CommandRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("RUNNER_PROBE", "outer");
    env_.Unset("VANTOR_DEBUG");
    env_.Set("VANTOR_AUDIT_LOG", tmp_.Join("audit.log"));
    undo_ = cmd::RegisterTestCommand("runner-probe", [this] {
      auto c = std::make_shared<cli::command::Command>();
      c->Name = "runner-probe";
      c->Exec = [this](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
        if (auto err = runctx::Stderr(cx)->Write("to stderr\n")) return err;
        return runctx::Stdout(cx)->Write(textx::Sprintf(
            "now=%s probe=%s debug=%s relay=%t fs=%t\n", runctx::Now(cx).FormatRFC3339(), envOr("RUNNER_PROBE", "-"),
            envOr("VANTOR_DEBUG", "-"), corvane::Enabled(), runctx::FilesystemFrom(cx) == fs_));
      };
      return c;
    });
  }
  void TearDown() override { undo_(); }

  TempDir tmp_{"vantor-runner"};
  ScopedEnv env_;
  ScopedMode mode_{kStandalone};
  std::shared_ptr<memFS> fs_ = std::make_shared<memFS>();
  std::function<void()> undo_;
};

TEST_F(CommandRunnerTest, PlacesOverridesForTheRunAndPutsTheProcessBack) {
  CommandRunner runner;
  runner.mode = kRelay;
  runner.clock = std::make_shared<timex::FixedClock>(timex::Time::Date(2025, 3, 10, 12, 0, 0, 0));
  runner.filesystem = fs_;
  runner.SetEnv("RUNNER_PROBE", "inner");
  RunResult r = runner.Run({"--debug", "runner-probe"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "now=2025-03-10T12:00:00Z probe=inner debug=1 relay=true fs=true\n");
  EXPECT_EQ(r.err, "to stderr\n");

  // The variables, the exported flag and the mode are as before the run; nothing was audited.
  EXPECT_EQ(envOr("RUNNER_PROBE", "-"), "outer");
  EXPECT_EQ(envOr("VANTOR_DEBUG", "-"), "-");
  EXPECT_EQ(corvane::ModeOverride(), kStandalone);
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("audit.log")));

  // The defaults: standalone mode, the production clock and filesystem, a removed variable.
  runner = CommandRunner();
  runner.UnsetEnv("RUNNER_PROBE");
  r = runner.Run({"runner-probe"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("probe=- debug=- relay=false fs=false\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("now=2025-03-10"), std::string::npos) << r.out;
}

TEST(RunProcess, ExitCodeAndStreams) {
  RunResult r = RunProcess({.Executable = "/bin/sh", .Args = {"-c", "echo out; echo err >&2; exit 3"}});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(RunProcess({.Executable = "/no/such/program"}).code, -1);
}

}  // namespace
}  // namespace vantor::testsupport
