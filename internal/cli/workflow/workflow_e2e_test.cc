// Runs the built program on workflow files, as a user would: real shells, real signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::workflow {
namespace {

using ::testing::HasSubstr;
using testsupport::RunResult;

class WorkflowProgramTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{"PATH=/usr/bin:/bin", "HOME=" + tmp_.Path(), "VANTOR_AUDIT=off"};
    all.insert(all.end(), env.begin(), env.end());
    return testsupport::RunProcess(
        {.Executable = VANTOR_STANDALONE_BIN, .Args = args, .Dir = tmp_.Path(), .Env = std::move(all)});
  }

  static jsonx::Value record(const RunResult& r) {
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out << r.err;
    return v.ok() ? *v : jsonx::Value();
  }

  static const jsonx::Value& step(const jsonx::Value& rec, size_t i) { return rec.Get("steps")[i]; }

  testsupport::TempDir tmp_{"vantor-wfbin"};
};

// A process that is gone, or only waits to be reaped.
bool gone(const std::string& pid_text) {
  const int pid = std::stoi(pid_text);
  if (::kill(pid, 0) != 0) return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  }
  return true;
}

TEST_F(WorkflowProgramTest, RetriesAndTimeLimits) {
  tmp_.Write("retry.json", R"({"steps": [{"run": "exit 2", "retry": {"max_attempts": 3, "delay": "1s"}}]})");
  RunResult r = Run({"workflow", "run", "retry.json"});
  EXPECT_EQ(r.code, 1);
  jsonx::Value rec = record(r);
  EXPECT_EQ(rec.Get("success"), jsonx::Value(false));
  const jsonx::Value& attempts = step(rec, 0).Get("attempts");
  ASSERT_EQ(attempts.size(), 3u);
  for (const jsonx::Value& a : attempts.items()) EXPECT_EQ(a.Get("exit_code").number_text(), "2");
  size_t retrying = 0;
  for (size_t at = r.err.find("retrying in 1s\n"); at != std::string::npos;
       at = r.err.find("retrying in 1s\n", at + 1)) {
    ++retrying;
  }
  EXPECT_EQ(retrying, 2u) << r.err;

  tmp_.Write("timeout.json", R"({"steps": [{"run": "sleep 300 & echo $! > pid; wait", "timeout": "1s"}]})");
  RunResult t = Run({"workflow", "run", "timeout.json"});
  EXPECT_EQ(t.code, 1);
  const jsonx::Value ts = step(record(t), 0);
  EXPECT_EQ(ts.Get("failure_reason"), jsonx::Value("timeout"));
  EXPECT_EQ(ts.Get("exit_code").number_text(), "-1");
  EXPECT_EQ(ts.Get("attempts")[0].Get("error"), jsonx::Value("step timed out after 1s"));
  // The whole process group went, the background sleep included.
  EXPECT_TRUE(gone(tmp_.Read("pid")));
}

TEST_F(WorkflowProgramTest, SignalsEndTheRunAndSaveItsState) {
  // The step signals the program that runs it, then waits with a child of its own.
  tmp_.Write("step.json", R"({"steps": [{"run": "sleep 300 & echo $! > pid; kill -{{ .SIG }} $PPID; wait"},
                                        "touch after"]})");
  // An interrupt ends the run as it ends every command, with 1.
  const std::pair<const char*, int> signals[] = {{"INT", 1}, {"TERM", 143}, {"HUP", 129}};
  for (const auto& [sig, code] : signals) {
    (void)std::remove(tmp_.Join(".vantor/workflow-state.json").c_str());
    RunResult during = Run({"workflow", "run", "step.json", "--param", std::string("SIG=") + sig});
    EXPECT_EQ(during.code, code) << sig << during.err;
    jsonx::Value rec = record(during);
    EXPECT_EQ(step(rec, 0).Get("failure_reason"), jsonx::Value("canceled")) << sig;
    EXPECT_EQ(rec.Get("steps").size(), 1u);
    // The step's whole process group went, and the state holds the canceled step.
    EXPECT_TRUE(gone(tmp_.Read("pid"))) << sig;
    auto saved = jsonx::Parse(tmp_.Read(".vantor/workflow-state.json"));
    ASSERT_TRUE(saved.ok()) << sig;
    EXPECT_EQ(saved->Get("steps")[0].Get("failure_reason"), jsonx::Value("canceled")) << sig;
  }
  EXPECT_EQ(::access(tmp_.Join("after").c_str(), F_OK), -1);

  tmp_.Write("delay.json",
             R"({"steps": [{"run": "(sleep 0.3; kill -INT $PPID) >/dev/null 2>&1 & exit 1",
                            "retry": {"max_attempts": 2, "delay": "30s"}}]})");
  RunResult delay = Run({"workflow", "run", "delay.json"});
  EXPECT_EQ(delay.code, 1);
  const jsonx::Value ds = step(record(delay), 0);
  EXPECT_EQ(ds.Get("failure_reason"), jsonx::Value("canceled"));
  EXPECT_EQ(ds.Get("stderr"), jsonx::Value("step canceled during retry delay: context canceled"));
}

TEST_F(WorkflowProgramTest, ResumeSkipsCompletedSteps) {
  tmp_.Write(".vantor/workflows/build.json", R"({"steps": [
      {"name": "count", "run": "echo x >> count"},
      {"name": "flaky", "run": "test -f ok", "retry": {"max_attempts": 2, "delay": "10ms"}}]})");
  EXPECT_EQ(Run({"workflow", "run", "build"}).code, 1);
  for (int invocation = 2; invocation <= 3; ++invocation) {
    RunResult again = Run({"workflow", "run", "build", "--resume"});
    EXPECT_EQ(again.code, 1) << again.err;
    jsonx::Value rec = record(again);
    EXPECT_EQ(step(rec, 0).Get("resumed"), jsonx::Value(true));
    const jsonx::Value& attempts = step(rec, 1).Get("attempts");
    ASSERT_EQ(attempts.size(), static_cast<size_t>(2 * invocation));
    EXPECT_EQ(attempts[attempts.size() - 1].Get("invocation").number_text(), std::to_string(invocation));
  }
  tmp_.Write("ok", "");
  EXPECT_EQ(Run({"workflow", "run", "build", "--resume"}).code, 0);
  EXPECT_EQ(tmp_.Read("count"), "x\n");

  // A failure without retry blocks, even when it let its list go on and a retry step failed last.
  tmp_.Write(".vantor/workflows/build.json", R"({"steps": [
      {"name": "deploy", "run": "exit 1", "continue_on": "error"},
      {"name": "flaky", "run": "false", "retry": {"max_attempts": 2, "delay": "10ms"}}]})");
  EXPECT_EQ(Run({"workflow", "run", "build"}).code, 1);
  RunResult blocked = Run({"workflow", "run", "build", "--resume"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.err,
            "Error: workflow run: workflow cannot be resumed safely: step build.deploy failed without an explicit "
            "retry policy; inspect remote side effects; check on the remote side what the step did, then run the "
            "workflow again without --resume (a step that is safe to repeat can declare \"retry\": a run in which "
            "it fails can then be resumed)\n");
}

// A run that fails before its first step says why, on the error stream and in its record; a
// run whose step failed has the failure in its record, where the step's own record shows it.
TEST_F(WorkflowProgramTest, AFailureBeforeTheFirstStepSaysWhy) {
  tmp_.Write("ci/release.json", R"({"workflows": {"publish": {
      "params": [{"name": "PACKAGE", "required": true}, {"name": "TRACK", "required": true},
                 {"name": "BUNDLE", "required": true}],
      "steps": [{"name": "release", "run": "echo {{ .PACKAGE }}; exit 3"}]}}})");
  RunResult missing =
      Run({"workflow", "run", "./ci/release.json", "--workflow", "publish", "--param", "TRACK=internal"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: workflow run: required parameter \"PACKAGE\" is missing\n");
  jsonx::Value rec = record(missing);
  EXPECT_EQ(rec.Get("steps").size(), 0u);
  EXPECT_EQ(rec.Get("success"), jsonx::Value(false));
  EXPECT_EQ(rec.Get("error"), jsonx::Value("required parameter \"PACKAGE\" is missing"));
  auto saved = jsonx::Parse(tmp_.Read(".vantor/workflow-state.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->Get("error"), jsonx::Value("required parameter \"PACKAGE\" is missing"));

  RunResult failed = Run({"workflow", "run", "./ci/release.json", "--workflow", "publish", "--param", "TRACK=internal",
                          "--param", "PACKAGE=com.acme.app", "--param", "BUNDLE=app.aab"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "");
  EXPECT_EQ(record(failed).Get("error"), jsonx::Value("step \"release\" failed with exit code 3"));
}

// Each publishing step runs once, whatever the resumes in between: a condition that has
// turned false leaves a completed step completed, and later steps receive its real outputs.
TEST_F(WorkflowProgramTest, AConditionTurnedFalseKeepsACompletedStepDone) {
  tmp_.Write(".vantor/workflows/release.json", R"json({"steps": [
      {"name": "build", "run": "printf '{\"version_code\": \"42\"}'", "outputs": {"version_code": "$.version_code"}},
      {"name": "publish", "if": "PUBLISH", "run": "echo publish {{ .build.version_code }} >> log; printf '{\"id\": \"rel-7\"}'",
       "outputs": {"id": "$.id"}},
      {"name": "notify", "run": "test -f ok && echo notify {{ .publish.id }} >> log", "retry": {"max_attempts": 2, "delay": "10ms"}}]})json");
  EXPECT_EQ(Run({"workflow", "run", "release", "--param", "PUBLISH=true"}).code, 1);
  RunResult off = Run({"workflow", "run", "release", "--resume", "--param", "PUBLISH=false"});
  EXPECT_EQ(off.code, 1) << off.err;
  const jsonx::Value published = step(record(off), 1);
  EXPECT_EQ(published.Get("resumed"), jsonx::Value(true));
  EXPECT_EQ(published.Get("skipped"), jsonx::Value(false));
  tmp_.Write("ok", "");
  RunResult on = Run({"workflow", "run", "release", "--resume", "--param", "PUBLISH=true"});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(tmp_.Read("log"), "publish 42\nnotify rel-7\n");
}

// A resume without its required parameter runs nothing and changes nothing: the resume with
// it then runs only what had not completed.
TEST_F(WorkflowProgramTest, AResumeMissingARequiredParameterChangesNothing) {
  tmp_.Write(".vantor/workflows/release.json", R"json({"params": [{"name": "TRACK", "required": true}], "steps": [
      {"name": "publish", "run": "echo publish {{ .TRACK }} >> log; printf '{\"id\": \"rel-%s\"}' {{ .TRACK }}",
       "outputs": {"id": "$.id"}},
      {"name": "notify", "run": "test -f ok && echo notify {{ .publish.id }} >> log", "retry": {"max_attempts": 2, "delay": "10ms"}}]})json");
  EXPECT_EQ(Run({"workflow", "run", "release", "--param", "TRACK=beta"}).code, 1);
  const std::string state = tmp_.Read(".vantor/workflow-state.json");
  for (const std::vector<std::string>& params : {std::vector<std::string>{}, {"--param", "TRACK= "}}) {
    std::vector<std::string> args{"workflow", "run", "release", "--resume"};
    args.insert(args.end(), params.begin(), params.end());
    RunResult missing = Run(args);
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(record(missing).Get("steps").size(), 0u);
    EXPECT_EQ(tmp_.Read(".vantor/workflow-state.json"), state);
  }
  tmp_.Write("ok", "");
  RunResult resumed = Run({"workflow", "run", "release", "--resume", "--param", "TRACK=beta"});
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(tmp_.Read("log"), "publish beta\nnotify rel-beta\n");
}

// A variable named as a secret that steps read by name, from the environment or a parameter,
// appears nowhere in clear: not in the printed record or the progress, not in any file the run
// leaves (the state, the JUnit report, the audit log).
TEST_F(WorkflowProgramTest, SecretsReadByNameAppearNowhere) {
  const std::string token = "ghp_9f8e7d6c5b4a39281706";
  const std::string key = "deploy-key-6a5b4c3d";
  tmp_.Write(".vantor/workflows/release.json", R"json({"steps": [
      {"name": "whoami", "run": "echo \"token=$GITHUB_TOKEN key=$DEPLOY_KEY\"; printf '{\"auth\": \"%s\"}' \"$GITHUB_TOKEN\" >&2"},
      {"name": "publish", "run": "test ${#GITHUB_TOKEN} = 24 && echo \"$GITHUB_TOKEN\" >&2; exit 3"}]})json");
  RunResult r = testsupport::RunProcess(
      {.Executable = VANTOR_STANDALONE_BIN,
       .Args = std::vector<std::string>{"--report", "junit", "--report-file", "report.xml", "workflow", "run",
                                        "release", "--param", "DEPLOY_KEY=" + key},
       .Dir = tmp_.Path(),
       .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + tmp_.Path(), "GITHUB_TOKEN=" + token}});
  EXPECT_EQ(r.code, 1) << r.err;
  const jsonx::Value rec = record(r);
  EXPECT_EQ(step(rec, 0).Get("stdout"), jsonx::Value("token=*** key=***\n"));
  EXPECT_EQ(step(rec, 0).Get("stderr"), jsonx::Value(R"({"auth": "***"})"));
  EXPECT_EQ(step(rec, 1).Get("stderr"), jsonx::Value("***\n"));
  EXPECT_THAT(tmp_.Read("report.xml"), HasSubstr("failed with exit code 3"));
  EXPECT_THAT(tmp_.Read(".vantor/audit.log"), HasSubstr("DEPLOY_KEY=\\u003credacted\\u003e"));
  std::string everything = r.out + r.err;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.Path())) {
    if (entry.is_regular_file()) everything += testsupport::ReadFileOrEmpty(entry.path().string());
  }
  EXPECT_THAT(everything, ::testing::Not(HasSubstr(token)));
  EXPECT_THAT(everything, ::testing::Not(HasSubstr(key)));
}

// Ordinary CI values read through placeholders are no secrets: they appear in every record as
// they are, and a resume hands the real outputs made of them to later steps. A variable named
// as a key is masked, each line of it too.
TEST_F(WorkflowProgramTest, CIValuesAreNoSecretsAndResumesPublishWithThem) {
  const std::string key =
      "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0B\nAQEFAASCBKcwggSjAgEAAoIB\n-----END PRIVATE KEY-----";
  const std::vector<std::string> env{"CI=true", "GITHUB_REF_NAME=main", "BUILD_NUMBER=1234", "SIGNING_KEY=" + key};
  tmp_.Write(".vantor/workflows/release.json", R"json({"steps": [
      {"name": "info", "run": "printf '{\"version_code\": \"10%s\", \"publish\": \"%s\", \"branch\": \"%s\"}' {{ .BUILD_NUMBER }} {{ .CI }} {{ .GITHUB_REF_NAME }}",
       "outputs": {"version_code": "$.version_code", "publish": "$.publish", "branch": "$.branch"}},
      {"name": "sign", "run": "echo \"{{ .SIGNING_KEY }}\" | sed -n 2p; echo \"$SIGNING_KEY\" >&2"},
      {"name": "wait", "run": "test -f ok", "retry": {"max_attempts": 2, "delay": "10ms"}},
      {"name": "publish", "if": "info.publish", "run": "echo publish {{ .info.version_code }} {{ .info.branch }} >> log"}]})json");
  RunResult first = Run({"workflow", "run", "release"}, env);
  EXPECT_EQ(first.code, 1) << first.err;
  const jsonx::Value rec = record(first);
  EXPECT_EQ(step(rec, 0).Get("stdout"),
            jsonx::Value(R"({"version_code": "101234", "publish": "true", "branch": "main"})"));
  EXPECT_EQ(step(rec, 0).Get("command").string_value().find("***"), std::string::npos);
  EXPECT_EQ(step(rec, 1).Get("stdout"), jsonx::Value("***\n"));
  EXPECT_EQ(step(rec, 1).Get("stderr"), jsonx::Value("***\n"));
  const std::string state = tmp_.Read(".vantor/workflow-state.json");
  EXPECT_THAT(state, HasSubstr(R"(\"version_code\": \"101234\")"));
  for (const char* line : {"MIIEvQIBADANBgkqhkiG9w0B", "AQEFAASCBKcwggSjAgEAAoIB"}) {
    EXPECT_THAT(first.out + state, ::testing::Not(HasSubstr(line)));
  }

  tmp_.Write("ok", "");
  for (int run = 0; run < 2; ++run) {
    RunResult resumed = Run({"workflow", "run", "release", "--resume"}, env);
    EXPECT_EQ(resumed.code, 0) << resumed.err;
    EXPECT_EQ(tmp_.Read("log"), "publish 101234 main\n");
  }
}

// The program killed outright during a step: the state written before the step started lets
// a resume skip the steps that completed and run the interrupted one again under its retry
// policy, once no process of that step's group lives. A daemon the step started in a session
// of its own holds back nothing.
TEST_F(WorkflowProgramTest, ResumeAfterAHardKill) {
  tmp_.Write(".vantor/workflows/three.json", R"({"steps": [
      {"name": "one", "run": "echo one >> log"},
      {"name": "two", "run": "echo two >> log; test -f killed || { setsid sleep 600 >/dev/null 2>&1 </dev/null & echo $! > daemon; touch killed; kill -KILL $PPID; sleep 2; }",
       "retry": {"max_attempts": 2, "delay": "10ms"}},
      {"name": "three", "run": "echo three >> log"}]})");
  struct killDaemon {
    std::string file;
    ~killDaemon() {
      std::ifstream in(file);
      int pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
  } cleanup{tmp_.Join("daemon")};
  RunResult killed = Run({"workflow", "run", "three"});
  EXPECT_NE(killed.code, 0);
  EXPECT_EQ(killed.out, "");
  EXPECT_EQ(tmp_.Read("log"), "one\ntwo\n");

  // The killed run's step still runs: a resume now would run it a second time beside the first.
  auto saved = jsonx::Parse(tmp_.Read(".vantor/workflow-state.json"));
  ASSERT_TRUE(saved.ok());
  const std::string group = saved->Get("steps")[1].Get("process_group").number_text();
  RunResult early = Run({"workflow", "run", "three", "--resume"});
  EXPECT_EQ(early.code, 1);
  EXPECT_EQ(early.err,
            "Error: workflow run: workflow state .vantor/workflow-state.json: step \"three.two\" of an "
            "interrupted run is still running (process group " +
                group + "); wait for it to end or stop it\n");
  EXPECT_EQ(tmp_.Read("log"), "one\ntwo\n");
  for (int i = 0; i < 100 && localexec::ProcessGroupLives(std::stoi(group), 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(gone(tmp_.Read("daemon")));

  RunResult resumed = Run({"workflow", "run", "three", "--resume"});
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(tmp_.Read("log"), "one\ntwo\ntwo\nthree\n");
  jsonx::Value rec = record(resumed);
  EXPECT_EQ(step(rec, 0).Get("resumed"), jsonx::Value(true));
  const jsonx::Value& attempts = step(rec, 1).Get("attempts");
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].Get("failure_reason"), jsonx::Value("interrupted"));
  EXPECT_EQ(attempts[1].Get("invocation").number_text(), "2");
}

// The program killed outright at each write, flush, replacement and removal of its state
// files, in a resume (all through its first saves) and in a fresh run: the next resume runs no
// step whose completion had been saved, and at most the one step whose end the kill kept
// from being saved runs again.
TEST_F(WorkflowProgramTest, AKillAtAnySaveLosesNoSavedStep) {
  std::string steps;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "s" + std::to_string(i);
    steps += std::string(i == 0 ? "" : ",") + R"({"name": ")" + name + R"(", "run": "echo )" + name +
             R"( >> log; test )" + name + R"( != s3 || test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}})";
  }
  tmp_.Write(".vantor/workflows/six.json", R"({"steps": [)" + steps + "]}");
  auto count = [&](const std::string& name) {
    const std::string log = testsupport::ReadFileOrEmpty(tmp_.Join("log"));
    int n = 0;
    for (size_t at = log.find(name + "\n"); at != std::string::npos; at = log.find(name + "\n", at + 1)) ++n;
    return n;
  };
  // Resumes until no step of the killed run's group still runs; a run killed before its first
  // save left nothing to resume, and runs again.
  auto resume = [&] {
    RunResult r;
    for (int i = 0; i < 100; ++i) {
      r = Run({"workflow", "run", "six", "--resume"});
      if (r.err.find("no saved workflow state exists") != std::string::npos) return Run({"workflow", "run", "six"});
      if (r.err.find("is still running") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return r;
  };
  for (const bool resumed : {true, false}) {
    // Every point of a resume's first saves, then every fourth; every fifth of a fresh run.
    for (int at = 1;; at += resumed ? (at < 12 ? 1 : 4) : 5) {
      SCOPED_TRACE((resumed ? "resume, kill at " : "fresh run, kill at ") + std::to_string(at));
      for (const char* f : {"log", "ok", ".vantor/workflow-state.json", ".vantor/workflow-state.json.journal"}) {
        (void)std::remove(tmp_.Join(f).c_str());
      }
      int before_s3 = 0;
      if (resumed) {
        ASSERT_EQ(Run({"workflow", "run", "six"}).code, 1);
        before_s3 = count("s3");
      }
      tmp_.Write("ok", "");
      const std::vector<std::string> args = resumed ? std::vector<std::string>{"workflow", "run", "six", "--resume"}
                                                    : std::vector<std::string>{"workflow", "run", "six"};
      RunResult killed = Run(args, {"VANTOR_TEST_STATE_KILL_AT=" + std::to_string(at)});
      if (killed.code == 0) {  // past the last point
        EXPECT_GT(at, 20);
        break;
      }
      ASSERT_EQ(killed.out, "") << killed.err;
      RunResult after = resume();
      ASSERT_EQ(after.code, 0) << after.err << testsupport::ReadFileOrEmpty(tmp_.Join("log"));
      int again = 0;
      for (int i = 0; i < 6; ++i) {
        const std::string name = "s" + std::to_string(i);
        const int runs = count(name) - (name == "s3" ? before_s3 : 0);
        // The steps completed before the resume began never run again.
        if (resumed && i < 3) {
          EXPECT_EQ(runs, 1) << name;
          continue;
        }
        EXPECT_GE(runs, 1) << name;
        again += runs - 1;
      }
      EXPECT_LE(again, 1) << testsupport::ReadFileOrEmpty(tmp_.Join("log"));
    }
  }
}

// A run killed as it removed its journal leaves a journal that a resume, with nothing left
// to run, replaces with its final state: killed at any point of that, the next resume still
// loads the run and runs nothing again.
TEST_F(WorkflowProgramTest, AKillAfterAResumeThatRanNothingLosesNoRun) {
  tmp_.Write(".vantor/workflows/two.json",
             R"({"steps": [{"name": "a", "run": "echo a >> log"}, {"name": "b", "run": "echo b >> log"}]})");
  // The last point of a run is the removal of its journal.
  int last = 1;
  for (;; ++last) {
    for (const char* f : {"log", ".vantor/workflow-state.json", ".vantor/workflow-state.json.journal"}) {
      (void)std::remove(tmp_.Join(f).c_str());
    }
    if (Run({"workflow", "run", "two"}, {"VANTOR_TEST_STATE_KILL_AT=" + std::to_string(last + 1)}).code == 0) break;
    ASSERT_LT(last, 100);
  }
  for (int at = 1;; ++at) {
    SCOPED_TRACE("kill at " + std::to_string(at));
    for (const char* f : {"log", ".vantor/workflow-state.json", ".vantor/workflow-state.json.journal"}) {
      (void)std::remove(tmp_.Join(f).c_str());
    }
    ASSERT_NE(Run({"workflow", "run", "two"}, {"VANTOR_TEST_STATE_KILL_AT=" + std::to_string(last)}).code, 0);
    ASSERT_EQ(tmp_.Read("log"), "a\nb\n");
    RunResult killed = Run({"workflow", "run", "two", "--resume"}, {"VANTOR_TEST_STATE_KILL_AT=" + std::to_string(at)});
    RunResult after = Run({"workflow", "run", "two", "--resume"});
    EXPECT_EQ(after.code, 0) << after.err;
    EXPECT_EQ(tmp_.Read("log"), "a\nb\n");
    if (killed.code == 0) break;
    ASSERT_LT(at, 100);
  }
}

// A second run over the same state, started while the first runs, is refused at once.
TEST_F(WorkflowProgramTest, OneRunAtATime) {
  tmp_.Write("inner.json", R"({"steps": ["touch inner-ran"]})");
  tmp_.Write("outer.json", R"({"steps": [{"run": "{{ .BIN }} workflow run inner.json; echo rc=$?"}]})");
  RunResult r = Run({"workflow", "run", "outer.json", "--param", std::string("BIN=") + VANTOR_STANDALONE_BIN});
  EXPECT_EQ(r.code, 0) << r.err;
  const jsonx::Value s = step(record(r), 0);
  EXPECT_EQ(s.Get("stdout"), jsonx::Value("rc=1\n"));
  EXPECT_EQ(s.Get("stderr"),
            jsonx::Value("Error: workflow run: workflow state .vantor/workflow-state.json is in use by another run\n"));
  EXPECT_EQ(::access(tmp_.Join("inner-ran").c_str(), F_OK), -1);
}

TEST_F(WorkflowProgramTest, ValuesCannotBreakOutOrLeak) {
  tmp_.Write("inj.json", R"json({"steps": ["echo {{ .X }}", "echo \"{{ .X }}\"", "echo '{{ .X }}'",
                                            {"name": "home", "run": "echo {{ .DEPLOY_TOKEN }}"}]})json");
  RunResult r = Run({"workflow", "run", "--param", "X=a b; touch pwned", "inj.json"}, {"DEPLOY_TOKEN=" + tmp_.Path()});
  EXPECT_EQ(r.code, 0) << r.err;
  jsonx::Value rec = record(r);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(step(rec, i).Get("stdout"), jsonx::Value("a b; touch pwned\n"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(tmp_.Join("pwned")), "");
  EXPECT_EQ(::access(tmp_.Join("pwned").c_str(), F_OK), -1);
  EXPECT_EQ(step(rec, 3).Get("command"), jsonx::Value("echo ***"));
  // A value taken from the environment under a secret's name is masked in what the step printed too.
  EXPECT_EQ(step(rec, 3).Get("stdout"), jsonx::Value("***\n"));
  const std::string state = tmp_.Read(".vantor/workflow-state.json");
  EXPECT_THAT(state, HasSubstr("\"command\": \"echo ***\""));
  EXPECT_THAT(state, ::testing::Not(HasSubstr("\"command\": \"echo " + tmp_.Path())));
  EXPECT_THAT(state, ::testing::Not(HasSubstr("\"stdout\": \"" + tmp_.Path())));

  RunResult preload = Run({"workflow", "run", "--param", "LD_PRELOAD=x", "inj.json"});
  EXPECT_EQ(preload.code, 2);
  EXPECT_THAT(preload.err, HasSubstr("Error: invalid parameter: undeclared parameter \"LD_PRELOAD\" may not set "
                                     "PATH, LD_*, DYLD_*, GIT_* or a variable that changes how the shell behaves; "
                                     "declaring it under \"params\" lets it through\n"));

  // Inside arithmetic or after a "$" a value neither runs nor reveals anything; the file is
  // known bad before it runs.
  tmp_.Write("calc.json", R"json({"steps": ["echo $(( {{ .X }} + 100000 ))", "echo \"${{ .Y }}\""]})json");
  RunResult calc = Run({"workflow", "run", "--param", "X=$(touch pwned)1", "--param", "Y=HOME", "calc.json"});
  EXPECT_EQ(calc.code, 1);
  EXPECT_EQ(step(record(calc), 0).Get("stderr"),
            jsonx::Value("workflow step \"step_1\": value of X is not a whole number; a value inside shell arithmetic "
                         "must be one; give it a whole number"));
  EXPECT_EQ(::access(tmp_.Join("pwned").c_str(), F_OK), -1);
  RunResult checked = Run({"workflow", "validate", "calc.json"});
  EXPECT_EQ(checked.code, 1);
  EXPECT_THAT(checked.out, HasSubstr(R"("code":"placeholder_in_arithmetic")"));
  EXPECT_THAT(checked.out, HasSubstr(R"("code":"placeholder_after_dollar")"));

  tmp_.Write("cycle.json",
             R"({"workflows": {"a": {"steps": [{"workflow": "b"}]}, "b": {"steps": [{"workflow": "a"}]}}})");
  RunResult cycle = Run({"workflow", "run", "--workflow", "a", "cycle.json"});
  EXPECT_EQ(cycle.code, 1);
  EXPECT_EQ(step(record(cycle), 1).Get("stderr"), jsonx::Value("cyclic workflow reference: a -> b -> a"));

  tmp_.Write("big.json", R"({"steps": ["yes | head -c 20000000"]})");
  RunResult big = Run({"workflow", "run", "big.json"});
  EXPECT_EQ(big.code, 0);
  const jsonx::Value bs = step(record(big), 0);
  EXPECT_EQ(bs.Get("stdout").string_value().size(), size_t{8} << 20);
  EXPECT_EQ(bs.Get("stdout_truncated"), jsonx::Value(true));
}

}  // namespace
}  // namespace vantor::cli::workflow
