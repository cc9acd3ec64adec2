// Runs the built executables as a user would.
#include <gtest/gtest.h>

#include <unistd.h>

#include "internal/localexec/localexec.h"
#include "internal/rootfs/files.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using testsupport::RunResult;

RunResult RunBinary(const std::string& bin, const std::vector<std::string>& args,
                    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home",
                                                    "VANTOR_AUDIT=off"}) {
  return testsupport::RunProcess({.Executable = bin, .Args = args, .Env = std::move(env)});
}

const char* kLine = "1.0.2+corvane.1 (commit: 912dd29caeae, date: 2026-11-08T04:27:50Z)\n";

TEST(EndToEnd, RelayExecutable) {
  RunResult v = RunBinary(VANTOR_BIN, {"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, kLine);

  RunResult bare = RunBinary(VANTOR_BIN, {});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err.rfind("USAGE\n  vantor <command> [flags]\n", 0), 0u);
  EXPECT_NE(bare.err.find("GETTING STARTED\n  accounts"), std::string::npos);

  RunResult auth = RunBinary(VANTOR_BIN, {"auth"});
  EXPECT_EQ(auth.code, 2);
  EXPECT_EQ(auth.err.rfind("Unknown command \"auth\".", 0), 0u) << auth.err;

  RunResult lifted = RunBinary(VANTOR_BIN, {"version", "--account", "a@b.iam.gserviceaccount.com"});
  EXPECT_EQ(lifted.code, 0);
  EXPECT_EQ(lifted.out, kLine);

  RunResult bad = RunBinary(VANTOR_BIN, {"--project", "nope", "version"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "Error: --project expects a Project id (uuid), got \"nope\".\n");

  // No argument crashes the program: dashes alone are a flag the parser refuses.
  RunResult dashes = RunBinary(VANTOR_BIN, {"---"});
  EXPECT_EQ(dashes.code, 2);
  EXPECT_EQ(dashes.err.rfind("bad flag syntax: ---\nUSAGE\n", 0), 0u) << dashes.err;
}

TEST(EndToEnd, StandaloneExecutable) {
  RunResult auth = RunBinary(VANTOR_STANDALONE_BIN, {"auth", "--help"});
  EXPECT_EQ(auth.code, 0);
  EXPECT_EQ(auth.err.rfind("USAGE\n  vantor auth <subcommand> [flags]\n", 0), 0u) << auth.err;
  RunResult help = RunBinary(VANTOR_STANDALONE_BIN, {"--help"});
  EXPECT_NE(help.err.find("GETTING STARTED\n  auth"), std::string::npos);
}

TEST(EndToEnd, AuditRecordAndJUnitReport) {
  testsupport::TempDir tmp("vantor-e2e");
  const std::string dir = tmp.Path();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir, "VANTOR_AUDIT_LOG=" + dir + "/a.log"};
  RunResult v = RunBinary(VANTOR_BIN, {"--report", "junit", "--report-file", dir + "/r.xml", "version"}, env);
  EXPECT_EQ(v.code, 0);
  auto log = rootfs::ReadFile(dir + "/a.log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->rfind("{\"timestamp\":\"", 0), 0u) << *log;
  EXPECT_NE(log->find("Z\",\"command\":\"vantor\",\"args\":[\"--report\",\"junit\",\"--report-file\",\"" + dir +
                      "/r.xml\",\"version\"],\"status\":\"ok\""),
            std::string::npos)
      << *log;
  auto report = rootfs::ReadFile(dir + "/r.xml");
  ASSERT_TRUE(report.ok());
  EXPECT_NE(report->find("failures=\"0\""), std::string::npos);

  env.push_back("VANTOR_AUDIT=off");
  ::unlink((dir + "/a.log").c_str());
  RunBinary(VANTOR_BIN, {"version"}, env);
  EXPECT_FALSE(rootfs::ReadFile(dir + "/a.log").ok());
}

// Under a file-size limit (ulimit -f 0) a write fails as a write: the run reports it, leaves
// no temporary file and no half record, and is not ended by the limit's signal.
TEST(EndToEnd, FileSizeLimitIsAFailureNotACrash) {
  testsupport::TempDir tmp("vantor-e2e");
  const std::string dir = tmp.Path();
  auto limited = [&](const std::string& bin, std::vector<std::string> args, std::vector<std::string> env) {
    args.insert(args.begin(), {"-c", "ulimit -f 0 && exec \"$0\" \"$@\"", bin});
    return RunBinary("/bin/sh", args, std::move(env));
  };
  RunResult init =
      limited(VANTOR_STANDALONE_BIN, {"auth", "init"}, {"PATH=/usr/bin:/bin", "HOME=" + dir, "VANTOR_AUDIT=off"});
  EXPECT_EQ(init.code, 1) << init.err;
  EXPECT_NE(init.err.find("file too large"), std::string::npos) << init.err;
  auto left = rootfs::Open(dir + "/.vantor");
  ASSERT_TRUE(left.ok()) << left.error().Message();
  EXPECT_TRUE(left->ReadDir(".")->empty());

  // The run's own record cannot be written either; the command still succeeds.
  RunResult v =
      limited(VANTOR_BIN, {"version"}, {"PATH=/usr/bin:/bin", "HOME=" + dir, "VANTOR_AUDIT_LOG=" + dir + "/a.log"});
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, kLine);
  EXPECT_EQ(*rootfs::ReadFile(dir + "/a.log"), "");
}

// A result that could not be written to standard output (a full disk) fails the run with the
// write error, whichever path printed it; help goes to the error stream and is not affected.
TEST(EndToEnd, UnwrittenOutputFailsTheRun) {
  auto toFull = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", VANTOR_BIN});
    return RunBinary("/bin/sh", args);
  };
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},          {"-version"},          {"--version", "tracks"}, {"version"},
      {"completion", "bash"}, {"completion", "zsh"}, {"completion", "fish"},  {"completion", "powershell"},
  };
  for (const auto& args : cases) {
    RunResult r = toFull(args);
    EXPECT_EQ(r.code, 1) << args[0] << " " << args.back();
    EXPECT_EQ(r.err, "Error: write /dev/stdout: no space left on device\n") << args[0] << " " << args.back();
  }
  RunResult help = toFull({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err.rfind("USAGE\n  vantor <command> [flags]\n", 0), 0u) << help.err;
}

// The programs this tool starts for its commands never see its own credentials; other
// variables reach them as before.
TEST(EndToEnd, ChildProgramsGetNoToolSecrets) {
  testsupport::TempDir tmp("vantor-e2e");
  const std::string envs = tmp.Mkdir("envs");
  auto fake = [&](const std::string& rel, const std::string& name, const std::string& then) {
    tmp.Write(rel, "#!/bin/sh\nenv > '" + envs + "/" + name + "'\n" + then, 0755);
  };
  fake("bin/gcloud", "gcloud", "echo '{}'\n");
  fake("bin/git", "git", "");
  fake("bin/adb", "adb", "exit 1\n");
  fake("p/gradlew", "gradlew", "");
  std::vector<std::string> env = {"PATH=" + tmp.Join("bin") + ":/usr/bin:/bin", "HOME=" + tmp.Path(),
                                  "VANTOR_AUDIT=off", "VANTOR_CHILD_PROBE=seen"};
  for (const std::string& name : localexec::ToolSecretNames()) env.push_back(name + "=s3cret-" + name);

  const struct {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {"gradlew", {"android", "build", "--project", tmp.Join("p"), "--skip-tests", "--skip-lint"}},
      {"gcloud", {"rtdn", "status", "--project", "p"}},
      {"git", {"release-notes", "generate", "--since-tag", "v1"}},
      {"adb", {"android", "screenshots", "capture", "--serial", "s", "--output-dir", tmp.Join("shots")}},
  };
  for (const auto& tc : cases) {
    RunResult r = RunBinary(VANTOR_STANDALONE_BIN, tc.args, env);
    auto seen = rootfs::ReadFile(envs + "/" + tc.program);
    ASSERT_TRUE(seen.ok()) << tc.program << " did not run: " << r.err;
    EXPECT_NE(seen->find("VANTOR_CHILD_PROBE=seen\n"), std::string::npos) << tc.program;
    EXPECT_EQ(seen->find("s3cret-"), std::string::npos) << tc.program << ":\n" << *seen;
  }
}

}  // namespace
}  // namespace vantor::cmd
