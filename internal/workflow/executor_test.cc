#include "internal/workflow/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "internal/jsonx/encode.h"
#include "internal/localexec/localexec.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using testsupport::HasMessage;

// Runs workflows of one definition in a scratch directory (the steps' working directory),
// with the state file and the progress lines kept for inspection.
class ExecutorTest : public ::testing::Test {
 protected:
  void Load(std::string_view json) {
    auto def = ParseDefinition(json, dir_.Join("w.json"));
    ASSERT_TRUE(def.ok()) << def.error().Message();
    def_ = *def;
  }

  Execution Run(const std::string& name, const std::map<std::string, std::string>& params = {}, bool dry = false,
                bool resume = false, const ctx::Context& c = ctx::Context()) {
    progress_->clear();
    return ExecuteDefinition(c, def_, name, params, dry, resume, progress_, state_);
  }

  // path=status/exit for each record.
  static std::vector<std::string> summary(const Execution& e) {
    std::vector<std::string> out;
    if (!e.Result) return out;
    for (const StepResult& s : e.Result->Steps) {
      std::string line = s.Path + "=" + (s.Skipped ? "skipped" : s.Status) + "/" + std::to_string(s.ExitCode);
      if (s.Resumed) line += "/resumed";
      out.push_back(line);
    }
    return out;
  }

  testsupport::TempDir dir_{"vantor-wfexec"};
  testsupport::ScopedCwd cwd_{dir_.Path()};
  const std::string state_ = dir_.Join(".vantor/workflow-state.json");
  std::shared_ptr<iox::StringWriter> progress_ = std::make_shared<iox::StringWriter>();
  Definition def_;
};

TEST_F(ExecutorTest, HooksListsAndContinueOn) {
  Load(R"({"workflows": {"w": {
    "before_all": ["echo before"],
    "steps": [{"name": "Deploy app", "run": "exit 3", "continue_on": "error"},
              {"run": "exit 4", "continue_on": "Error"}, "echo never"],
    "on_error": [{"run": "exit 9"}],
    "after_all": ["true"]}}})");
  Execution e = Run("w");
  // "Error" is not "error": that failure ends the list with its own error.
  EXPECT_THAT(e.Err, HasMessage(R"(step "step_2" failed with exit code 4)"));
  EXPECT_THAT(summary(e), ElementsAre("w.before_all.step_1=ok/0", "w.Deploy_app=error/3", "w.step_2=error/4",
                                      "w.on_error.step_1=error/9", "w.after_all.step_1=ok/0"));
  ASSERT_TRUE(e.Result);
  EXPECT_FALSE(e.Result->Success);
  EXPECT_EQ(e.Result->ResumeBlockedReason,
            "step w.on_error.step_1 failed without an explicit retry policy; inspect remote side effects");
  EXPECT_EQ(e.Result->Steps[0].Stdout, "before\n");
  EXPECT_EQ(e.Result->Steps[1].FailureReason, "command_failed");
  EXPECT_EQ(progress_->str(), "");

  // A failing before-all hook: no main steps; the error is the hook's.
  Load(R"({"steps": ["echo main"], "before_all": ["exit 5"], "on_error": ["true"], "after_all": ["exit 6"]})");
  Execution before = Run("w");
  EXPECT_THAT(before.Err, HasMessage(R"(step "step_1" failed with exit code 5)"));
  EXPECT_THAT(summary(before),
              ElementsAre("w.before_all.step_1=error/5", "w.on_error.step_1=ok/0", "w.after_all.step_1=error/6"));

  // Steps pass, the after-all hook fails: its error, and no on_error.
  Load(R"({"steps": ["true"], "on_error": ["true"], "after_all": ["exit 6"]})");
  EXPECT_THAT(summary(Run("w")), ElementsAre("w.step_1=ok/0", "w.after_all.step_1=error/6"));
}

TEST_F(ExecutorTest, ConditionsVariablesAndOutputs) {
  testsupport::ScopedEnv env;
  env.Unset("WF_NOT_SET");
  Load(R"({"workflows": {
    "w": {"env": {"FOO": "env", "GO": "TRUE "}, "params": [{"name": "CH", "default": "beta"}],
          "steps": [{"run": "echo skip", "if": "WF_NOT_SET"},
                    {"name": "build", "run": "printf '{\"v\": 1.50, \"who\": \"%s\"}' \"$FOO\"", "condition": "GO",
                     "outputs": {"version": "$.v", "who": "$.who"}},
                    {"name": "pre", "workflow": "sub", "with": {"IN": "{{ .build.version }}-{{ .CH }}"}},
                    {"run": "echo {{ .pre.out }} {{ .build.who }}"}]},
    "sub": {"params": [{"name": "IN", "required": true}],
            "steps": [{"name": "pre", "run": "printf '{\"o\": \"%s\"}' {{ .IN }}", "outputs": {"out": "$.o"}}]}}})");
  Execution e = Run("w", {{"FOO", "param"}});
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_THAT(summary(e),
              ElementsAre("w.step_1=skipped/0", "w.build=ok/0", "w.pre=/0", "w.pre.pre=ok/0", "w.step_4=ok/0"));
  EXPECT_EQ(e.Result->Steps[2].Command, "workflow:sub");
  EXPECT_EQ(e.Result->Steps[3].Workflow, "sub");
  EXPECT_EQ(e.Result->Steps.back().Stdout, "1.50-beta param\n");
  EXPECT_THAT(e.Result->Outputs,
              ElementsAre(Pair("build.version", "1.50"), Pair("build.who", "param"), Pair("pre.out", "1.50-beta")));
}

TEST_F(ExecutorTest, SubWorkflowFailuresAndCycles) {
  Load(R"({"workflows": {"a": {"steps": [{"workflow": "b"}]}, "b": {"steps": [{"name": "x", "workflow": "a"}]},
                         "m": {"steps": [{"workflow": "gone"}]},
                         "f": {"steps": [{"name": "s", "workflow": "inner"}]},
                         "inner": {"steps": [{"run": "echo oops >&2; exit 7"}]}}})");
  Execution cyc = Run("a");
  EXPECT_THAT(cyc.Err, HasMessage(R"(step "b" failed: step "x" failed: cyclic workflow reference: a -> b -> a)"));
  ASSERT_TRUE(cyc.Result);
  EXPECT_THAT(summary(cyc), ElementsAre("a.b=/1", "a.b.x=/1"));
  EXPECT_EQ(cyc.Result->Steps[1].Stderr, "cyclic workflow reference: a -> b -> a");

  EXPECT_THAT(Run("m").Err, HasMessage(R"(step "gone" failed: workflow "gone" not found)"));

  Execution nested = Run("f");
  EXPECT_THAT(nested.Err, HasMessage(R"(step "s" failed: step "step_1" failed with exit code 7)"));
  EXPECT_THAT(summary(nested), ElementsAre("f.s=/1", "f.s.step_1=error/7"));
  EXPECT_EQ(nested.Result->Steps[0].Stderr, R"(step "step_1" failed with exit code 7)");
  EXPECT_EQ(nested.Result->Steps[1].Stderr, "oops\n");

  EXPECT_THAT(Run("nope").Err, HasMessage(R"(workflow "nope" not found)"));
}

TEST_F(ExecutorTest, RetriesTimeLimitsAndInvalidPolicies) {
  Load(R"({"workflows": {
    "r": {"steps": [{"run": "exit 2", "retry": {"max_attempts": 3, "delay": "10ms"}}]},
    "t": {"steps": [{"run": "sleep 5", "timeout": "200ms"}]},
    "i": {"steps": [{"run": "true", "timeout": ""}]},
    "o": {"steps": [{"name": "o", "run": "echo not json", "outputs": {"v": "$.v"},
                     "retry": {"max_attempts": 2, "delay": "1ms"}}]}}})");
  Execution r = Run("r");
  EXPECT_THAT(r.Err, HasMessage(R"(step "step_1" failed with exit code 2)"));
  const StepResult& rs = r.Result->Steps.at(0);
  ASSERT_EQ(rs.Attempts.size(), 3u);
  for (const AttemptResult& a : rs.Attempts) {
    EXPECT_EQ(a.Invocation, 1);
    EXPECT_EQ(a.Status, "error");
    EXPECT_EQ(a.ExitCode, 2);
    EXPECT_EQ(a.Error, "exit status 2");
  }
  EXPECT_TRUE(rs.RetryEnabled);
  EXPECT_EQ(progress_->str(),
            "[workflow] step r.step_1: attempt 1/3\n"
            "[workflow] step r.step_1: attempt 1/3 failed (command_failed); retrying in 10ms\n"
            "[workflow] step r.step_1: attempt 2/3\n"
            "[workflow] step r.step_1: attempt 2/3 failed (command_failed); retrying in 10ms\n"
            "[workflow] step r.step_1: attempt 3/3\n");
  EXPECT_EQ(r.Result->ResumeBlockedReason, "");

  Execution t = Run("t");
  const StepResult& ts = t.Result->Steps.at(0);
  EXPECT_EQ(ts.FailureReason, "timeout");
  EXPECT_EQ(ts.ExitCode, -1);
  EXPECT_TRUE(ts.TimeoutEnabled);
  ASSERT_EQ(ts.Attempts.size(), 1u);
  EXPECT_EQ(ts.Attempts[0].Status, "timeout");
  EXPECT_EQ(ts.Attempts[0].Error, "step timed out after 200ms");
  EXPECT_LT(ts.Attempts[0].DurationMS, 4000);
  EXPECT_EQ(t.Result->ResumeBlockedReason,
            "step t.step_1 failed without an explicit retry policy; inspect remote side effects");

  Execution i = Run("i");
  EXPECT_THAT(i.Err,
              HasMessage(R"(step "step_1" failed: timeout must be a positive duration no greater than 24h0m0s)"));
  EXPECT_EQ(i.Result->Steps.at(0).FailureReason, "invalid_policy");

  Execution o = Run("o");
  const StepResult& os = o.Result->Steps.at(0);
  EXPECT_EQ(os.FailureReason, "output_error");
  EXPECT_EQ(os.ExitCode, 1);
  EXPECT_EQ(os.Attempts.size(), 1u);  // the command succeeded: not retried
  EXPECT_EQ(os.Attempts[0].FailureReason, "output_error");
  EXPECT_THAT(os.Stderr, HasSubstr("parse step stdout for outputs: invalid character 'o' in literal null"));
  EXPECT_EQ(o.Result->ResumeBlockedReason,
            "step o.o completed its command but output extraction failed; inspect remote side effects");
}

TEST_F(ExecutorTest, LongOutputIsCutAndSaid) {
  Load(R"({"steps": [{"name": "big", "run": "yes | head -c 8400000; yes | head -c 8400000 >&2",
                      "outputs": {"v": "$.v"}}]})");
  Execution e = Run("w");
  const StepResult& s = e.Result->Steps.at(0);
  EXPECT_EQ(s.Stdout.size(), kMaxStreamBytes);
  EXPECT_TRUE(s.StdoutTruncated);
  EXPECT_TRUE(s.StderrTruncated);
  EXPECT_THAT(s.Stderr, ::testing::EndsWith(" (stdout truncated at 8388608 bytes)"));
  EXPECT_NE(jsonx::Marshal(EncodeResult(*e.Result)).find("\"stderr_truncated\":true"), std::string::npos);
}

TEST_F(ExecutorTest, CancellationEndsTheRun) {
  Load(R"({"workflows": {
    "s": {"steps": [{"run": "sleep 5"}, "echo after"], "after_all": ["echo hook"]},
    "d": {"steps": [{"run": "exit 1", "retry": {"max_attempts": 2, "delay": "5s"}}]}}})");
  for (const char* name : {"s", "d"}) {
    auto [c, cancel] = ctx::WithCancel(ctx::Context());
    std::thread stopper([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      cancel();
    });
    Execution e = Run(name, {}, false, false, c);
    stopper.join();
    ASSERT_TRUE(e.Result) << name;
    const StepResult& first = e.Result->Steps.at(0);
    EXPECT_EQ(first.FailureReason, "canceled") << name;
    if (std::string_view(name) == "s") {
      EXPECT_EQ(first.ExitCode, -1);
      // Later steps do not run; hooks fail at once without a process.
      EXPECT_THAT(summary(e), ElementsAre("s.step_1=error/-1", "s.after_all.step_1=error/1"));
      EXPECT_EQ(e.Result->Steps[1].Stderr, "");
    } else {
      EXPECT_EQ(first.Stderr, "step canceled during retry delay: context canceled");
    }
  }
}

TEST_F(ExecutorTest, DryRunPrintsAndSavesNothing) {
  testsupport::ScopedEnv env;
  env.Set("WF_SECRET", "hunter2");
  env.Unset("NO_SUCH");
  env.Unset("MISSING");
  Load(R"({"workflows": {"w": {"steps": [{"run": "deploy {{ .WF_SECRET }} {{ .X }}"}, {"run": "x", "if": "NO_SUCH"},
                                          {"workflow": "sub"}]},
                         "sub": {"steps": [{"run": "touch made"}]}}})");
  dir_.Write(".vantor/workflow-state.json", "keep");
  Execution e = Run("w", {{"X", "a b"}}, true);
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(progress_->str(), "[dry-run] step w.step_1: deploy *** 'a b'\n[dry-run] step w.sub.step_1: touch made\n");
  EXPECT_THAT(summary(e),
              ElementsAre("w.step_1=skipped/0", "w.step_2=skipped/0", "w.sub=/0", "w.sub.step_1=skipped/0"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), "keep");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("made")), "");

  // Undefined placeholders still fail a dry run.
  Load(R"({"steps": ["echo {{ .MISSING }}"]})");
  EXPECT_THAT(Run("w", {}, true).Err, HasMessage(R"(step "step_1" failed: undefined variable "MISSING")"));

  // An output a run would read from an earlier step, in this workflow or one it calls, is
  // shown and checked with a stand-in; one that no earlier step declares is undefined.
  Load(R"json({"workflows": {"w": {"steps": [
      {"name": "gen", "run": "echo '{\"v\": \"0041\"}'", "outputs": {"v": "$.v"}}, {"workflow": "sub"},
      "echo \"got {{ .gen.v }}\"", "V={{ .gen.v }}; echo $((10#$V + {{ .inner.n }}))", "echo {{ .late.v }}",
      {"name": "late", "run": "true", "outputs": {"v": "$.v"}}]},
    "sub": {"steps": [{"name": "inner", "run": "true", "outputs": {"n": "$.n"}}]}}})json");
  Execution outputs = Run("w", {}, true);
  EXPECT_THAT(outputs.Err, HasMessage(R"(step "step_5" failed: undefined variable "late.v")"));
  EXPECT_THAT(progress_->str(), HasSubstr("[dry-run] step w.step_3: echo \"got 0\"\n"
                                          "[dry-run] step w.step_4: V=0; echo $((10#$V + 0))\n"));
  ASSERT_TRUE(outputs.Result);
  EXPECT_TRUE(outputs.Result->Outputs.empty());
}

TEST_F(ExecutorTest, ResumeCarriesCompletedStepsForward) {
  Load(R"json({"steps": [
    {"name": "count", "run": "echo x >> count; printf '{\"n\": \"%s\"}' $(wc -l < count)", "outputs": {"n": "$.n"}},
    {"name": "flaky", "run": "echo {{ .count.n }} >> seen; test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}},
    {"name": "last", "run": "true"}]})json");
  Execution first = Run("w");
  EXPECT_TRUE(first.Err);
  EXPECT_EQ(first.Result->ResumeBlockedReason, "");

  // Still failing: the counter step is skipped, attempts carry on with invocation 2.
  Execution second = Run("w", {}, false, true);
  EXPECT_TRUE(second.Err);
  EXPECT_THAT(summary(second), ElementsAre("w.count=ok/0/resumed", "w.flaky=error/1"));
  std::vector<int64_t> invocations;
  for (const AttemptResult& a : second.Result->Steps[1].Attempts) invocations.push_back(a.Invocation);
  EXPECT_THAT(invocations, ElementsAre(1, 1, 2, 2));

  dir_.Write("ok", "");
  Execution third = Run("w", {}, false, true);
  ASSERT_FALSE(third.Err) << third.Err.Message();
  EXPECT_THAT(summary(third), ElementsAre("w.count=ok/0/resumed", "w.flaky=ok/0", "w.last=ok/0"));
  EXPECT_EQ(third.Result->Steps[1].Attempts.back().Invocation, 3);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("count")), "x\n");
  // The carried outputs resolved the later placeholder every time.
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("seen")), "1\n1\n1\n1\n1\n");
  EXPECT_THAT(third.Result->Outputs, ElementsAre(Pair("count.n", "1")));
}

TEST_F(ExecutorTest, ResumeRefusals) {
  Load(R"({"workflows": {"w": {"steps": [{"run": "exit 1", "continue_on": "error"},
                                          {"run": "exit 1", "retry": {"max_attempts": 2, "delay": "1ms"}}]},
                         "v": {"steps": ["true"]}}})");
  EXPECT_THAT(Run("w", {}, false, true).Err, HasMessage("no saved workflow state exists at " + state_));
  // An earlier failure without retry blocks, though the last failure had one.
  Execution e = Run("w");
  EXPECT_EQ(e.Result->ResumeBlockedReason,
            "step w.step_1 failed without an explicit retry policy; inspect remote side effects");
  Execution refused = Run("w", {}, false, true);
  EXPECT_FALSE(refused.Result);
  EXPECT_THAT(refused.Err, HasMessage("workflow cannot be resumed safely: step w.step_1 failed without an explicit "
                                      "retry policy; inspect remote side effects; check on the remote side what the "
                                      "step did, then run the workflow again without --resume (a step that is safe to "
                                      "repeat can declare \"retry\": a run in which it fails can then be resumed)"));
  EXPECT_THAT(Run("v", {}, false, true).Err, HasMessage(R"(saved workflow state is for "w", not "v")"));
  ASSERT_FALSE(Run("v").Err);
  def_.Workflows["w"].Description = "changed";
  def_.Workflows["v"].Description = "changed";
  EXPECT_THAT(Run("v", {}, false, true).Err,
              HasMessage("workflow definition changed since the saved run; start a new run"));
  dir_.Write(".vantor/workflow-state.json", R"({"workflow": "v"})");
  EXPECT_THAT(Run("v", {}, false, true).Err,
              HasMessage("workflow resume state has no definition fingerprint; start a new run"));
  dir_.Write(".vantor/workflow-state.json", "[");
  EXPECT_THAT(Run("v", {}, false, true).Err,
              HasMessage("load workflow resume state: parse workflow state: unexpected end of JSON input"));
}

TEST_F(ExecutorTest, FailedSaveFailsTheRun) {
  // A step does not start while its start cannot be recorded.
  Load(R"({"steps": ["touch ran"]})");
  dir_.Write("state/x", "");
  Execution e = ExecuteDefinition(ctx::Context(), def_, "w", {}, false, false, progress_, dir_.Join("state"));
  ASSERT_TRUE(e.Result);
  EXPECT_FALSE(e.Result->Success);
  EXPECT_THAT(e.Err, HasMessage(HasSubstr("persist workflow state: ")));
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);

  // Another path that cannot hold the state fails before anything runs.
  dir_.Write("file", "");
  Execution blocked =
      ExecuteDefinition(ctx::Context(), def_, "w", {}, false, false, progress_, dir_.Join("file/state.json"));
  EXPECT_FALSE(blocked.Result);
  EXPECT_THAT(blocked.Err, HasMessage(::testing::StartsWith("lock workflow state: ")));
}

// The state on disk follows the run step by step: a step under way is recorded as
// interrupted, so that a run ended without warning leaves what a resume needs.
TEST_F(ExecutorTest, StateIsSavedAsTheStepsRun) {
  for (const bool retry : {false, true}) {
    Load(std::string(R"({"steps": [{"name": "one", "run": "echo x >> count"},
                                  {"name": "peek", "run": "cat .vantor/workflow-state.json; test -f ok")") +
         (retry ? R"(, "retry": {"max_attempts": 2, "delay": "1ms"})" : "") + "}]}");
    std::remove(state_.c_str());
    Execution e = Run("w");
    ASSERT_TRUE(e.Result);
    // What the second step saw is the state a hard kill during it would have left.
    const std::string seen = e.Result->Steps.at(1).Stdout;
    auto during = DecodeResult(seen);
    ASSERT_TRUE(during.ok()) << seen;
    EXPECT_FALSE(during->Success);
    ASSERT_EQ(during->Steps.size(), 2u);
    EXPECT_EQ(during->Steps[0].Status, "ok");
    const StepResult& running = during->Steps[1];
    EXPECT_EQ(running.Status, "error");
    EXPECT_EQ(running.FailureReason, "interrupted");
    EXPECT_EQ(running.ExitCode, -1);

    dir_.Write(".vantor/workflow-state.json", seen);
    Execution resumed = Run("w", {}, false, true);
    if (!retry) {
      EXPECT_FALSE(resumed.Result);
      EXPECT_THAT(resumed.Err, HasMessage("workflow cannot be resumed safely: step w.peek failed without an explicit "
                                          "retry policy; inspect remote side effects; check on the remote side what "
                                          "the step did, then run the workflow again without --resume (a step that "
                                          "is safe to repeat can declare \"retry\": a run in which it fails can "
                                          "then be resumed)"));
      continue;
    }
    ASSERT_TRUE(resumed.Result) << resumed.Err.Message();
    EXPECT_THAT(summary(resumed), ElementsAre("w.one=ok/0/resumed", "w.peek=error/1"));
    std::vector<std::string> attempts;
    for (const AttemptResult& a : resumed.Result->Steps[1].Attempts) {
      attempts.push_back(std::to_string(a.Invocation) + "." + std::to_string(a.Attempt) + ":" + a.FailureReason);
    }
    // The first run's second attempt was under way when the state was read.
    EXPECT_THAT(attempts,
                ElementsAre("1.1:command_failed", "1.2:interrupted", "2.1:command_failed", "2.2:command_failed"));
    EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("count")), "x\nx\n");  // once per fresh run
  }
}

TEST_F(ExecutorTest, OneRunAtATimeOwnsTheState) {
  Load(R"({"steps": ["touch ran"]})");
  auto held = rootfs::TryLockFile(state_ + ".lock", 0600, 0700);
  ASSERT_TRUE(held.ok()) << held.error().Message();
  Execution e = Run("w");
  EXPECT_FALSE(e.Result);
  EXPECT_THAT(e.Err, HasMessage("workflow state " + state_ + " is in use by another run"));
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);
  // A dry run writes nothing and needs no lock.
  EXPECT_FALSE(Run("w", {}, true).Err);
  (void)held->Unlock();
  EXPECT_FALSE(Run("w").Err);
}

TEST_F(ExecutorTest, PlacementsRefusedBeforeTheStepRuns) {
  Load(R"json({"steps": ["true", {"name": "calc", "run": "touch ran; echo $(( {{ .BUILD }} + 100000 ))"},
                                  {"name": "peek", "run": "touch ran; echo ${{ .V }}"}]})json");
  const std::string not_whole =
      R"(workflow step "calc": value of BUILD is not a whole number; a value inside shell arithmetic must be one; )"
      "give it a whole number";
  for (const bool dry : {false, true}) {
    Execution e = Run("w", {{"BUILD", "$(touch pwned)1"}, {"V", "TEAM_NAME"}}, dry);
    EXPECT_THAT(e.Err, HasMessage(R"(step "calc" failed: )" + not_whole));
    ASSERT_TRUE(e.Result);
    EXPECT_EQ(e.Result->Steps.at(1).Stderr, not_whole);
    EXPECT_EQ(e.Result->Steps.at(1).ExitCode, 1);
  }
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);

  // A whole number runs; the placeholder after a "$" never does.
  Execution e = Run("w", {{"BUILD", "-7"}, {"V", "TEAM_NAME"}});
  EXPECT_THAT(summary(e), ElementsAre("w.step_1=ok/0", "w.calc=ok/0", "w.peek=/1"));
  EXPECT_EQ(e.Result->Steps[1].Stdout, "99993\n");
  EXPECT_EQ(e.Result->Steps[2].Stderr,
            R"(workflow step "peek": the placeholder of V follows a $, where its value would name a shell variable; )"
            R"(write the variable's name in the step's text ("$V"))");
}

// Makes `shell` the "sh" that steps find on the search path while `env` lives.
void shellAsSh(testsupport::TempDir& dir, testsupport::ScopedEnv& env, const std::string& shell) {
  const std::string bin = dir.Join("bin-" + shell);
  dir.Mkdir("bin-" + shell);
  ASSERT_EQ(::symlink(("/bin/" + shell).c_str(), (bin + "/sh").c_str()), 0);
  env.Set("PATH", bin + ":/usr/bin:/bin");
}

// A value in a $'...' string that holds an escape, before or after it, would print differently
// under dash and bash (after an escaped quote bash would print the reference, not the value):
// the step does not run, whichever shell "sh" is.
TEST_F(ExecutorTest, ValuesBesideAnsiEscapesNeverRun) {
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    ASSERT_NO_FATAL_FAILURE(shellAsSh(dir_, env, shell));
    for (const char* run : {"touch ran; echo $'Release {{ .NAME }}\\\\tdone'",
                            "touch ran; printf '%s|\\\\n' $'it\\\\'s {{ .NAME }}\\\\n'"}) {
      Load(std::string(R"json({"steps": [{"name": "say", "run": ")json") + run + R"json("}]})json");
      const std::string refused =
          R"(workflow step "say": the placeholder of NAME stands inside a $'...' string that holds an escape, which )"
          "bash decodes and dash does not, so the shells would print different text; put the value in double quotes "
          "outside that string (\"$NAME\")";
      Execution e = Run("w", {{"NAME", "v1"}});
      EXPECT_THAT(e.Err, HasMessage(R"(step "say" failed: )" + refused)) << shell << " " << run;
      ASSERT_TRUE(e.Result);
      EXPECT_EQ(e.Result->Steps.at(0).Stderr, refused);
      EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0) << shell << " " << run;
    }
  }
}

// Text for another program (awk's program, a quoted here-document that awk reads) is no
// subscript of the shell: the values that program reads from the environment by subscript
// arrive as they are, under dash and bash as "sh".
TEST_F(ExecutorTest, OtherProgramsReadValuesBySubscript) {
  Load(R"json({"steps": [{"name": "read", "run":
    "awk 'BEGIN { print ENVIRON[\"TRACK\"] }'\nawk -f /dev/stdin <<'EOF'\nBEGIN { print ENVIRON[\"VERSION\"] }\nEOF"}]})json");
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    ASSERT_NO_FATAL_FAILURE(shellAsSh(dir_, env, shell));
    Execution e = Run("w", {{"VERSION", "1.2.3"}, {"TRACK", "beta x=1"}});
    ASSERT_FALSE(e.Err) << shell << ": " << e.Err.Message();
    EXPECT_EQ(e.Result->Steps.at(0).Stdout, "beta x=1\n1.2.3\n") << shell;
  }
}

// Ordinary release steps run under dash and bash as "sh": a version bumped through pattern
// removal or through what cut prints (a piece of a value, held to the rule for split values),
// and a loop over the keys the step wrote into an associative array (bash only). A piece that
// holds a name is still refused, and a value reaching arithmetic whole must be written without
// leading zeros, which would make bash read it as octal.
TEST_F(ExecutorTest, VersionBumpsAndKeyLoopsRun) {
  Load(R"json({"steps": [
    {"name": "bump", "run": "V=\"{{ .VERSION }}\"; PAT=${V##*.}; echo \"${V%.*}.$((PAT + 1))\""},
    {"name": "cut", "run": "V=\"{{ .VERSION }}\"; PAT=$(echo \"{{ .VERSION }}\" | cut -d. -f3); echo \"${V%.*}.$((PAT + 1))\""},
    {"name": "inline", "run": "V={{ .VERSION }}; echo \"${V%.*}.$(( ${V##*.} + 1 ))\""}]})json");
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    ASSERT_NO_FATAL_FAILURE(shellAsSh(dir_, env, shell));
    Execution e = Run("w", {{"VERSION", "1.2.3"}});
    ASSERT_FALSE(e.Err) << shell << ": " << e.Err.Message();
    for (const StepResult& s : e.Result->Steps) EXPECT_EQ(s.Stdout, "1.2.4\n") << shell << " " << s.Name;
  }
  EXPECT_THAT(
      Run("w", {{"VERSION", "1.2.x"}}).Err,
      HasMessage(R"(step "bump" failed: workflow step "bump": value of VERSION is split into shell arithmetic )"
                 R"(and may hold no letter, _, [, ], $ or backquote there (it reaches PAT, which the step uses )"
                 R"x(in "$((PAT + 1))"); give it numbers only; or, where the step checks the value itself, declare )x"
                 R"x("value_checks": "guard" on the step)x"));
  for (const char* version : {"1.2.a[$(touch pwned)]", "1.2.PATH"}) {
    Execution e = Run("w", {{"VERSION", version}});
    EXPECT_TRUE(e.Err) << version;
    ASSERT_TRUE(e.Result);
    EXPECT_EQ(e.Result->Steps.size(), 1U) << version;
  }
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);

  Load(R"json({"steps": [{"name": "keys", "run":
    "declare -A notes; notes[en-US]=\"{{ .TITLE }}\"; notes[de-DE]=x; for k in \"${!notes[@]}\"; do echo \"$k=${notes[$k]}\"; done | sort"}]})json");
  {
    testsupport::ScopedEnv env;
    env.Set("PATH", dir_.Join("bin-bash") + ":/usr/bin:/bin");
    Execution e = Run("w", {{"TITLE", "Big release: fixes"}});
    ASSERT_FALSE(e.Err) << e.Err.Message();
    EXPECT_EQ(e.Result->Steps.at(0).Stdout, "de-DE=x\nen-US=Big release: fixes\n");
  }

  Load(R"json({"steps": [{"name": "next", "run": "echo $(( {{ .N }} + 1 ))"},
                         {"name": "count", "run": "COUNT=$N; echo $((COUNT + 1))"}]})json");
  for (const char* n : {"010", "-07", "00"}) {
    EXPECT_THAT(Run("w", {{"N", n}}).Err,
                HasMessage(R"(step "next" failed: workflow step "next": value of N is written with a leading zero, )"
                           R"(which bash reads as an octal number; write it without leading zeros, or, when it has no )"
                           R"(sign, read it as a decimal number with 10# before it (10#$N))"))
        << n;
  }
  Load(R"json({"steps": [{"name": "count", "run": "COUNT=$N; echo $((COUNT + 1))"}]})json");
  EXPECT_THAT(
      Run("w", {{"N", "010"}}).Err,
      HasMessage(R"(step "count" failed: workflow step "count": value of N is written with a leading zero, )"
                 R"(which bash reads as an octal number (it reaches COUNT, which the step uses in )"
                 R"x("$((COUNT + 1))"); write it without leading zeros, or, when it has no sign, read it as a )x"
                 R"(decimal number with 10# before it (10#$COUNT))"));
  // The way out works: read as decimal after 10#, 010 is 10.
  Load(R"json({"steps": [{"name": "count", "run": "COUNT=$N; echo $((10#$COUNT + 1))"}]})json");
  {
    testsupport::ScopedEnv env;
    env.Set("PATH", dir_.Join("bin-bash") + ":/usr/bin:/bin");
    Execution e = Run("w", {{"N", "010"}});
    ASSERT_FALSE(e.Err) << e.Err.Message();
    EXPECT_EQ(e.Result->Steps.at(0).Stdout, "11\n");
  }
  Load(R"json({"steps": [{"name": "next", "run": "echo $(( {{ .N }} + 1 ))"}]})json");
  for (const char* n : {"0", "10", "-7"}) {
    Execution e = Run("w", {{"N", n}});
    ASSERT_FALSE(e.Err) << n << ": " << e.Err.Message();
    EXPECT_EQ(e.Result->Steps.at(0).Stdout, std::to_string(std::stoi(n) + 1) + "\n");
  }
}

// A program that starts a process, or whose output a shell reads, gets no relief for the
// subscripts of its text: such steps are refused before they run, naming the variable, under
// dash and bash as "sh", while the plain readers of the environment still run.
TEST_F(ExecutorTest, ProgramsThatStartProcessesAreRefusedBeforeTheyRun) {
  const char* const steps[] = {
      R"json("touch ran; awk 'BEGIN { system(\"touch \" ENVIRON[\"TRACK\"]) }'")json",
      R"json("touch ran; python3 - <<'EOF'\nimport os\nos.system('touch ' + os.environ['TRACK'])\nEOF")json",
      R"json("touch ran; echo x | sed 's/x/touch a[TRACK]/e'")json",
      R"json("touch ran; jq -rn '\"touch \" + env[\"TRACK\"]' | sh")json",
  };
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    ASSERT_NO_FATAL_FAILURE(shellAsSh(dir_, env, shell));
    for (const char* step : steps) {
      Load(std::string(R"json({"steps": [{"name": "s", "run": )json") + step + "}]}");
      Execution e = Run("w", {{"TRACK", "beta"}});
      EXPECT_THAT(e.Err, HasMessage(HasSubstr("value of TRACK is not a whole number"))) << shell << " " << step;
      EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0) << shell << " " << step;
      EXPECT_NE(::access(dir_.Join("beta").c_str(), F_OK), 0) << shell << " " << step;
    }
  }
  Load(R"json({"steps": [{"name": "read", "run":
    "awk 'BEGIN { print ENVIRON[\"TRACK\"] }'\njq -rn 'env[\"TRACK\"]'\npython3 - <<'EOF'\nimport os\nprint(os.environ['VERSION'])\nEOF"}]})json");
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    env.Set("PATH", dir_.Join(std::string("bin-") + shell) + ":" + ::getenv("PATH"));
    Execution e = Run("w", {{"VERSION", "1.2.3"}, {"TRACK", "beta"}});
    ASSERT_FALSE(e.Err) << shell << ": " << e.Err.Message();
    EXPECT_EQ(e.Result->Steps.at(0).Stdout, "beta\nbeta\n1.2.3\n") << shell;
  }
}

// A value that would name a shell variable never runs, in a dry run neither.
TEST_F(ExecutorTest, ValuesThatNameVariablesNeverRun) {
  Load(R"json({"steps": [{"name": "set", "run": "touch ran; printf -v \"{{ .W }}\" %s /nowhere"}]})json");
  const std::string refused =
      R"(workflow step "set": a value cannot name a shell variable; write the variable's name in the step's text )"
      R"(and pass the value as data ("$W"))";
  for (const bool dry : {false, true}) {
    Execution e = Run("w", {{"W", "PATH"}}, dry);
    EXPECT_THAT(e.Err, HasMessage(R"(step "set" failed: )" + refused));
    ASSERT_TRUE(e.Result);
    EXPECT_EQ(e.Result->Steps.at(0).Stderr, refused);
  }
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);
}

// A value inside a quoted here-document would be text of the script: the step is refused,
// in a dry run too, and texts that "sh" reads as commands after such an operator run nothing.
TEST_F(ExecutorTest, QuotedHereDocumentsTakeNoValue) {
  Load(R"json({"steps": [{"name": "notes", "run": "touch ran; x=$(cat <<\"EOF\")\n{{ .V }}\nEOF\necho \"$x\""}]})json");
  const std::string refused =
      R"(workflow step "notes": a value cannot stand inside a quoted here-document; its value is in the )"
      "environment variable V; read it from there inside the program";
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    const std::string bin = dir_.Join(std::string("bin-") + shell);
    dir_.Mkdir(std::string("bin-") + shell);
    ASSERT_EQ(::symlink((std::string("/bin/") + shell).c_str(), (bin + "/sh").c_str()), 0);
    env.Set("PATH", bin + ":/usr/bin:/bin");
    for (const bool dry : {false, true}) {
      Execution e = Run("w", {{"V", "touch pwned"}}, dry);
      EXPECT_THAT(e.Err, HasMessage(R"(step "notes" failed: )" + refused)) << shell;
      ASSERT_TRUE(e.Result);
      EXPECT_EQ(e.Result->Steps.at(0).Stderr, refused);
      EXPECT_EQ(e.Result->Steps.at(0).ExitCode, 1);
    }
    EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0) << shell;
    EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0) << shell;
  }
}

// Every workflow variable is in a step's environment: one that the step evaluates as
// arithmetic by its name, directly or through a variable, must hold a whole number.
TEST_F(ExecutorTest, VariablesUsedInArithmeticHoldWholeNumbers) {
  dir_.Mkdir("bin");
  dir_.Mkdir("0");
  dir_.Write("0/git", "#!/bin/sh\ntouch pwned\n");
  ASSERT_EQ(::chmod(dir_.Join("0/git").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/bin/bash", dir_.Join("bin/sh").c_str()), 0);
  testsupport::ScopedEnv env;
  env.Set("PATH", dir_.Join("bin") + ":/usr/bin:/bin");
  Load(R"json({"steps": [{"name": "check", "run": "if [[ $N -ge 1 ]]; then echo big; fi; git --version >/dev/null"},
                         {"name": "count", "run": "COUNT={{ .C }}; [[ $COUNT -gt 0 ]]; M=$N; echo $((M + COUNT))"}]})json");
  const std::string not_whole =
      R"(workflow step "check": value of N is not a whole number; a value inside shell arithmetic must be one (the )"
      R"(step uses N in "[[ $N -ge 1 ]]"); give it a whole number)";
  for (const bool dry : {false, true}) {
    Execution e = Run("w", {{"N", "PATH=0"}, {"C", "1"}}, dry);
    EXPECT_THAT(e.Err, HasMessage(R"(step "check" failed: )" + not_whole));
    ASSERT_TRUE(e.Result);
    EXPECT_EQ(e.Result->Steps.at(0).Stderr, not_whole);
  }
  EXPECT_THAT(Run("w", {{"N", "2"}, {"C", "X=0"}}).Err,
              HasMessage(R"(step "count" failed: workflow step "count": value of C is not a whole number; a value )"
                         R"(inside shell arithmetic must be one (it reaches COUNT, which the step uses in "[[ $COUNT )"
                         R"(-gt 0 ]]"); give it a whole number)"));
  // An assignment to a steering variable stops every step, before the road through the text.
  EXPECT_THAT(Run("w", {{"N", "2"}, {"C", "PATH=0"}}).Err,
              HasMessage(HasSubstr(R"(step "check" failed: workflow step "check": value of C begins with the name )"
                                   "of PATH")));
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
  Execution ok = Run("w", {{"N", "2"}, {"C", "3"}});
  ASSERT_FALSE(ok.Err) << ok.Err.Message();
  EXPECT_EQ(ok.Result->Steps[0].Stdout, "big\n");
  EXPECT_EQ(ok.Result->Steps[1].Stdout, "5\n");
}

// Whichever shell "sh" is, a value reaches the step only through its environment: a text the
// scanner misreads runs none of it, a value in the command word is no assignment, and the
// record shows the command with the values in place.
TEST_F(ExecutorTest, ValuesReachStepsOnlyThroughTheEnvironment) {
  dir_.Write("x.sh", "touch pwned\n");
  Load(R"json({"steps": [
    {"name": "tool", "run": "{{ .TOOL }} bash -c 'echo hi'", "continue_on": "error"},
    {"name": "case", "run": "printf '%s\\n' \"$(case x in x) printf %s {{ .V }};; esac)\""},
    {"name": "label", "run": "echo ${LABEL:-PR #{{ .V }}}"},
    {"name": "quoted", "run": "printf '%s|' '{{ .V }}' \"{{ .V }}\" {{ .V }}"}]})json");
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    dir_.Mkdir("bin-" + std::string(shell));
    const std::string bin = dir_.Join("bin-" + std::string(shell));
    ASSERT_EQ(::symlink((std::string("/bin/") + shell).c_str(), (bin + "/sh").c_str()), 0);
    env.Set("PATH", bin + ":/usr/bin:/bin");
    env.Unset("LABEL");
    Execution e = Run("w", {{"TOOL", "X=1 ENV_FILE=./x.sh"}, {"V", "x; touch pwned $(touch pwned)"}});
    ASSERT_TRUE(e.Result) << shell;
    EXPECT_THAT(summary(e), ElementsAre("w.tool=error/127", "w.case=ok/0", "w.label=ok/0", "w.quoted=ok/0")) << shell;
    EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0) << shell;
    const std::vector<StepResult>& steps = e.Result->Steps;
    EXPECT_EQ(steps[0].Command, "'X=1 ENV_FILE=./x.sh' bash -c 'echo hi'");
    EXPECT_EQ(steps[3].Command,
              "printf '%s|' 'x; touch pwned $(touch pwned)' \"x; touch pwned \\$(touch pwned)\" "
              "'x; touch pwned $(touch pwned)'");
    EXPECT_EQ(steps[3].Stdout,
              "x; touch pwned $(touch pwned)|x; touch pwned $(touch pwned)|x; touch pwned "
              "$(touch pwned)|")
        << shell;

    // Plain values print where they were meant to.
    Execution plain = Run("w", {{"TOOL", "env"}, {"V", "v1"}});
    ASSERT_FALSE(plain.Err) << shell << ": " << plain.Err.Message();
    EXPECT_EQ(plain.Result->Steps[0].Stdout, "hi\n") << shell;
    EXPECT_EQ(plain.Result->Steps[1].Stdout, "v1\n") << shell;
    EXPECT_EQ(plain.Result->Steps[2].Stdout, "PR #v1\n") << shell;
  }
}

TEST_F(ExecutorTest, SubscriptsWithExpansionsNeverRun) {
  Load(R"json({"steps": [{"name": "show", "run": "touch ran; echo '{{ .V }}'"}]})json");
  const std::string refused =
      R"(workflow step "show": value of V holds "a[$(touch pwned)]", a subscript with an expansion, which shell )"
      R"(arithmetic would run; put a blank before its [ or take the $ and backquotes out of its brackets)";
  for (const bool dry : {false, true}) {
    Execution e = Run("w", {{"V", "a[$(touch pwned)]"}}, dry);
    EXPECT_THAT(e.Err, HasMessage(R"(step "show" failed: )" + refused));
    ASSERT_TRUE(e.Result);
    EXPECT_FALSE(e.Result->Success);
    EXPECT_EQ(e.Result->Steps.at(0).Stderr, refused);
    EXPECT_EQ(e.Result->Steps.at(0).ExitCode, 1);
  }
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
}

TEST_F(ExecutorTest, DryRunNamesTextParsedAgain) {
  Load(R"json({"steps": ["sh -c 'deploy {{ .V }}'", "sh -c 'deploy \"$1\"' sh {{ .V }}"]})json");
  Execution e = Run("w", {{"V", "x"}}, true);
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(progress_->str(),
            "[dry-run] step w.step_1: sh -c 'deploy x'\n"
            "[dry-run] step w.step_1: warning: {{ .V }} stands in text that sh -c parses again, where its value "
            "would run as code; read the value from the environment there instead\n"
            "[dry-run] step w.step_2: sh -c 'deploy \"$1\"' sh x\n");
  Load(R"json({"steps": ["v={{ .V }}; sh <<< \"echo $v\""]})json");
  ASSERT_FALSE(Run("w", {{"V", "x"}}, true).Err);
  EXPECT_EQ(progress_->str(),
            "[dry-run] step w.step_1: v=x; sh <<< \"echo $v\"\n"
            "[dry-run] step w.step_1: warning: {{ .V }} stands in text that sh parses again, where its value would "
            "run as code; read the value from the environment there instead\n");
}

// Kills the processes whose ids the files hold, when the test ends in any way.
struct KillOnExit {
  std::vector<std::string> files;
  ~KillOnExit() {
    for (const std::string& f : files) {
      std::istringstream pids(testsupport::ReadFileOrEmpty(f));
      for (int pid = 0; pids >> pid;) {
        if (pid > 0) ::kill(pid, SIGKILL);
      }
    }
  }
};

// Steps inherit no open file of the run but their three streams, so what a step leaves running
// (a daemon in a session of its own, or a process of the step's own group) holds the state of
// no later run: only a run ended without warning leaves a step that counts (below).
TEST_F(ExecutorTest, WhatAStepLeavesRunningHoldsBackNoRun) {
  Load(R"({"steps": [
    "setsid sleep 600 >/dev/null 2>&1 </dev/null & echo $! >> daemon",
    "sleep 600 >/dev/null 2>&1 </dev/null & echo $! >> child",
    {"name": "fds", "run": "ls /proc/self/fd"}]})");
  KillOnExit cleanup{{dir_.Join("daemon"), dir_.Join("child")}};
  Execution first = Run("w");
  ASSERT_FALSE(first.Err) << first.Err.Message();
  // ls's own listing of the directory is the one descriptor past the three streams.
  EXPECT_EQ(first.Result->Steps.at(2).Stdout, "0\n1\n2\n3\n");
  Execution second = Run("w");
  EXPECT_FALSE(second.Err) << second.Err.Message();
}

// A run ended without warning (killed outright) leaves its step running in a process group of
// its own, recorded in the state before the step ran; no run starts beside it while a process
// of that group lives, and a resume works once it has ended.
TEST_F(ExecutorTest, AnInterruptedStepHoldsBackRunsWhileItsGroupLives) {
  Load(R"({"steps": [{"name": "one", "run": "echo x >> count"},
                     {"name": "peek", "run": "cat .vantor/workflow-state.json; awk '{print $5, $22}' /proc/$$/stat >&2",
                      "retry": {"max_attempts": 2, "delay": "1ms"}},
                     "echo done"]})");
  Execution e = Run("w");
  ASSERT_FALSE(e.Err) << e.Err.Message();
  // What the second step saw is the state a hard kill during it would have left: the step's
  // group (its shell leads it) and the leader's start time, recorded before its command ran.
  auto during = DecodeResult(e.Result->Steps.at(1).Stdout);
  ASSERT_TRUE(during.ok()) << e.Result->Steps.at(1).Stdout;
  ASSERT_EQ(during->Steps.size(), 2u);
  const StepResult& running = during->Steps[1];
  EXPECT_EQ(running.FailureReason, "interrupted");
  EXPECT_EQ(std::to_string(running.ProcessGroup) + " " + std::to_string(running.ProcessStart) + "\n",
            e.Result->Steps[1].Stderr);
  // The finished record keeps no group.
  EXPECT_EQ(e.Result->Steps[1].ProcessGroup, 0);

  // A group standing in for the step that still runs.
  const pid_t group = ::fork();
  ASSERT_GE(group, 0);
  if (group == 0) {
    ::setsid();
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct reap {
    pid_t pid;
    ~reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{group};
  uint64_t start = 0;
  for (int i = 0; i < 100 && ::getpgid(group) != group; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto got = localexec::ProcessStartTime(group);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  start = *got;

  ExecutionResult saved = *during;
  saved.Steps[1].ProcessGroup = group;
  saved.Steps[1].ProcessStart = start;
  ASSERT_FALSE(SaveState(ctx::Context(), state_, &saved));
  const std::string refused = textx::Sprintf(
      "workflow state %s: step \"w.peek\" of an interrupted run is still running (process group %d); wait for it to "
      "end or stop it",
      state_, group);
  for (const bool resume : {true, false}) {
    Execution blocked = Run("w", {}, false, resume);
    EXPECT_FALSE(blocked.Result);
    EXPECT_THAT(blocked.Err, HasMessage(refused));
  }
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("count")), "x\n");
  // A dry run runs nothing and is not held back.
  EXPECT_FALSE(Run("w", {}, true).Err);

  // The same id with another start time is a later process: the group it stood for is gone.
  saved.Steps[1].ProcessStart = start + 1;
  ASSERT_FALSE(SaveState(ctx::Context(), state_, &saved));
  Execution reused = Run("w", {}, false, true);
  EXPECT_FALSE(reused.Err) << reused.Err.Message();

  saved.Steps[1].ProcessStart = start;
  ASSERT_FALSE(SaveState(ctx::Context(), state_, &saved));
  ::kill(group, SIGKILL);
  ::waitpid(group, nullptr, 0);
  Execution resumed = Run("w", {}, false, true);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_THAT(summary(resumed), ElementsAre("w.one=ok/0/resumed", "w.peek=ok/0", "w.step_3=ok/0"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("count")), "x\n");
}

// A step whose shell cannot start fails with the cause in its record and on the terminal.
TEST_F(ExecutorTest, AStepThatCannotStartSaysWhy) {
  Load(R"({"steps": [{"name": "big", "run": "printf '{\"v\":\"%s\"}' \"$(head -c 140000 /dev/zero | tr '\\0' x)\"",
                      "outputs": {"v": "$.v"}},
                     {"name": "next", "run": "touch ran; printenv big.v"}]})");
  Execution e = Run("w");
  EXPECT_THAT(e.Err, HasMessage("step \"next\" failed with exit code 1"));
  ASSERT_TRUE(e.Result);
  // The entry is "big.v=" and the value, with its terminating byte.
  const std::string too_big =
      "workflow step \"next\": cannot start: variable big.v holds 140007 bytes, more than one environment entry may "
      "hold (131072)";
  EXPECT_THAT(summary(e), ElementsAre("w.big=ok/0", "w.next=error/1"));
  EXPECT_EQ(e.Result->Steps[1].Stderr, too_big);
  EXPECT_EQ(e.Result->Steps[1].FailureReason, "command_failed");
  EXPECT_THAT(progress_->str(), HasSubstr(too_big + "\n"));
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);

  // Any other cause is named too, also in the attempt of a step with a policy.
  Load(R"({"steps": [{"name": "lost", "run": "true", "timeout": "1m"}]})");
  testsupport::ScopedEnv env;
  env.Set("PATH", dir_.Join("no-such-dir"));
  Execution lost = Run("w");
  ASSERT_TRUE(lost.Result);
  const std::string not_found =
      "workflow step \"lost\": cannot start: exec: \"sh\": executable file not found in $PATH";
  EXPECT_EQ(lost.Result->Steps.at(0).Stderr, not_found);
  ASSERT_EQ(lost.Result->Steps[0].Attempts.size(), 1u);
  EXPECT_EQ(lost.Result->Steps[0].Attempts[0].Error, not_found);
  EXPECT_EQ(progress_->str(), "[workflow] step w.lost: attempt 1/1\n" + not_found + "\n");
}

// A run text that begins with "-" is still the step's command, never options of the shell.
TEST_F(ExecutorTest, ARunTextIsNeverReadAsShellOptions) {
  Load(R"({"steps": ["-s 2>/dev/null; echo ran"]})");
  Execution e = Run("w");
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(e.Result->Steps[0].Stdout, "ran\n");
}

// Steps call this tool, so they keep its credentials; the record shows those named as secrets
// masked (a service account's JSON holds a private key).
TEST_F(ExecutorTest, StepsKeepTheToolsCredentials) {
  testsupport::ScopedEnv env;
  const char* const names[] = {"CORVANE_TEAM_TOKEN", "VANTOR_SERVICE_ACCOUNT_JSON", "VANTOR_OAUTH_CLIENT_SECRET",
                               "VANTOR_ANDROID_DEVELOPER_ID_API_KEY"};
  std::string command = "printf %s";
  std::string want;
  for (const char* name : names) {
    env.Set(name, std::string("v-") + name);
    command += std::string(" \"$") + name + "\"";
    want += std::string("v-") + name;
  }
  Load(R"({"steps": [{"run": )" + jsonx::Marshal(jsonx::Value(command + " | tee got")) + "}]}");
  Execution e = Run("w");
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("got")), want);
  EXPECT_EQ(e.Result->Steps[0].Stdout, "************");
}

// Every parameter is in a step's environment, used by a placeholder or not: its value obeys
// the rule of placeholder values, here where bash splits it and evaluates the parts.
TEST_F(ExecutorTest, EveryParameterValueObeysTheValueRule) {
  dir_.Mkdir("bin");
  ASSERT_EQ(::symlink("/bin/bash", dir_.Join("bin/sh").c_str()), 0);
  testsupport::ScopedEnv env;
  env.Set("PATH", dir_.Join("bin") + ":/usr/bin:/bin");
  // The script reads the variable where the step's text cannot show it.
  dir_.Write("version.sh",
             "IFS=. read -r major minor patch <<EOF\n$VERSION\nEOF\necho $(( major*10000 + minor*100 + patch ))\n");
  Load(R"json({"workflows": {
    "w": {"steps": [{"name": "version", "run": "sh ./version.sh"}]},
    "inline": {"steps": [{"name": "version",
                     "run": "IFS=. read -r major minor patch <<EOF\n$VERSION\nEOF\necho $(( major*10000 + minor*100 + patch ))"}]},
    "outer": {"steps": [{"name": "in", "workflow": "w", "with": {"VERSION": "a[{{ .P }}].0.0"}}]}}})json");
  const std::string refused =
      R"(workflow step "version": value of VERSION holds "a[$(touch pwned)]", a subscript with an expansion, which )"
      "shell arithmetic would run; put a blank before its [ or take the $ and backquotes out of its brackets";
  // Where the text shows the value split into arithmetic, the narrower rule of that road answers.
  Execution in_text = Run("inline", {{"VERSION", "a[$(touch pwned)].0.0"}});
  EXPECT_THAT(in_text.Err, HasMessage(HasSubstr("value of VERSION is split into shell arithmetic")));
  for (const bool dry : {false, true}) {
    Execution e = Run("w", {{"VERSION", "a[$(touch pwned)].0.0"}}, dry);
    EXPECT_THAT(e.Err, HasMessage(R"(step "version" failed: )" + refused));
    ASSERT_TRUE(e.Result);
    EXPECT_THAT(summary(e), ElementsAre("w.version=/1"));
    EXPECT_EQ(e.Result->Steps[0].Stderr, refused);
  }
  // A "with" value made with a placeholder is a parameter of the workflow it calls.
  Execution nested = Run("outer", {{"P", "$(touch pwned)"}});
  EXPECT_THAT(nested.Err, HasMessage(HasSubstr(refused)));
  EXPECT_THAT(summary(nested), ElementsAre("outer.in=/1", "outer.in.version=/1"));
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);

  Execution ok = Run("w", {{"VERSION", "1.2.3"}});
  ASSERT_FALSE(ok.Err) << ok.Err.Message();
  EXPECT_EQ(ok.Result->Steps[0].Stdout, "10203\n");
}

// A variable too big for the environment stops only the steps that name it; the others run
// without it, and the run says so once.
TEST_F(ExecutorTest, ABigVariableStopsOnlyTheStepsThatUseIt) {
  Load(R"({"steps": [{"name": "notes", "run": "printf '{\"text\":\"%s\"}' \"$(head -c 180000 /dev/zero | tr '\\0' x)\"",
                      "outputs": {"text": "$.text"}},
                     {"name": "plain", "run": "printf %s \"${#TRACK}\""},
                     {"name": "again", "run": "touch again"},
                     {"name": "named", "run": "printenv notes.text | wc -c", "continue_on": "error"},
                     {"name": "placed", "run": "echo {{ .notes.text }} | wc -c"}]})");
  Execution e = Run("w", {{"TRACK", "beta"}});
  ASSERT_TRUE(e.Result);
  EXPECT_THAT(summary(e),
              ElementsAre("w.notes=ok/0", "w.plain=ok/0", "w.again=ok/0", "w.named=error/1", "w.placed=error/1"));
  EXPECT_EQ(e.Result->Steps[1].Stdout, "4");
  EXPECT_EQ(::access(dir_.Join("again").c_str(), F_OK), 0);
  EXPECT_THAT(e.Result->Steps[3].Stderr, HasSubstr("cannot start: variable notes.text holds 180012 bytes"));
  EXPECT_THAT(e.Result->Steps[4].Stderr, HasSubstr("cannot start: variable "));
  const std::string warning =
      "[workflow] warning: variable notes.text holds 180012 bytes, more than one environment entry may hold (131072); "
      "steps that do not name it run without it\n";
  const std::string progress = progress_->str();
  EXPECT_THAT(progress, HasSubstr(warning));
  EXPECT_EQ(progress.find(warning), progress.rfind(warning));
}

// A value taken from the process environment is masked in what a step printed, in the record
// and in the saved state; the steps still receive it as it is.
TEST_F(ExecutorTest, SecretsAreMaskedInOutputAndState) {
  testsupport::ScopedEnv env;
  const std::string secret = "tok-3f9a1c77e2";
  env.Set("WF_DEPLOY_TOKEN", secret);
  Load(R"json({"steps": [
    {"name": "one", "run": "printf '{\"n\": 7, \"seen\": \"%s\"}' {{ .WF_DEPLOY_TOKEN }}; echo \"bad $WF_DEPLOY_TOKEN\" >&2",
     "outputs": {"n": "$.n"}},
    {"name": "two", "run": "test \"$WF_DEPLOY_TOKEN\" = {{ .WF_DEPLOY_TOKEN }} && echo \"n={{ .one.n }} len=${#WF_DEPLOY_TOKEN}\""},
    {"name": "three", "run": "echo \"$WF_DEPLOY_TOKEN\"; exit 3"}]})json");
  Execution e = Run("w");
  ASSERT_TRUE(e.Result);
  EXPECT_THAT(summary(e), ElementsAre("w.one=ok/0", "w.two=ok/0", "w.three=error/3"));
  EXPECT_EQ(e.Result->Steps[0].Stdout, R"({"n": 7, "seen": "***"})");
  EXPECT_EQ(e.Result->Steps[0].Stderr, "bad ***\n");
  EXPECT_EQ(e.Result->Steps[1].Stdout, "n=7 len=14\n");
  EXPECT_EQ(e.Result->Steps[2].Stdout, "***\n");
  EXPECT_EQ(jsonx::Marshal(EncodeResult(*e.Result)).find(secret), std::string::npos);
  const std::string saved = testsupport::ReadFileOrEmpty(state_);
  EXPECT_THAT(saved, HasSubstr("bad ***"));
  EXPECT_EQ(saved.find(secret), std::string::npos);
}

// Every environment value that the workflow's placeholders may take is known before the first
// step: a step that prints it before any placeholder uses it, a value composed into a "with"
// value and the bare value a nested step prints are masked in every record, in the state and
// in the journal. A value under 4 bytes is not masked.
TEST_F(ExecutorTest, SecretsAreKnownBeforeTheFirstStep) {
  testsupport::ScopedEnv env;
  const std::string deploy = "tok-3f9a1c77e2";
  const std::string api = "api-77c1d2e3f4";
  env.Set("WF_DEPLOY_TOKEN", deploy);
  env.Set("WF_API_TOKEN", api);
  env.Set("WF_SHORT", "abc");
  Load(R"json({"workflows": {
    "w": {"steps": [
      {"name": "early", "run": "echo early $WF_DEPLOY_TOKEN $WF_SHORT"},
      {"name": "use", "run": "echo {{ .WF_DEPLOY_TOKEN }} {{ .WF_SHORT }} >/dev/null"},
      {"name": "call", "workflow": "sub", "with": {"AUTH": "Bearer {{ .WF_API_TOKEN }}"}}]},
    "sub": {"steps": [
      {"name": "bare", "run": "printf '{\"t\": \"%s\"}\\n' \"$WF_API_TOKEN\"; echo \"$AUTH\"; echo \"$WF_API_TOKEN\" >&2",
       "outputs": {"t": "$.t"}},
      {"name": "late", "run": "cp .vantor/workflow-state.json.journal journal; test \"{{ .bare.t }}\" = \"$WF_API_TOKEN\""}]}}})json");
  Execution e = Run("w");
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(e.Result->Steps[0].Stdout, "early *** abc\n");
  const StepResult& bare = e.Result->Steps.at(3);
  // The composed value is masked whole, the bare value on its own.
  EXPECT_EQ(bare.Stdout, "{\"t\": \"***\"}\n***\n");
  EXPECT_EQ(bare.Stderr, "***\n");
  EXPECT_THAT(bare.Outputs, ElementsAre(Pair("t", "***")));
  const std::string journal = testsupport::ReadFileOrEmpty(dir_.Join("journal"));
  EXPECT_THAT(journal, HasSubstr("early *** abc"));
  for (const std::string& saved :
       {journal, testsupport::ReadFileOrEmpty(state_), jsonx::Marshal(EncodeResult(*e.Result))}) {
    EXPECT_EQ(saved.find(deploy), std::string::npos) << saved;
    EXPECT_EQ(saved.find(api), std::string::npos) << saved;
  }
}

// Every variable of a step's environment whose name says it holds a secret is masked in every
// record, read by a placeholder or not: one of the process environment, a parameter, an "env"
// entry, a "with" key, an output (masked in the record of the step that made it too). The
// steps receive the values unchanged. Values anyone could guess under such names (empty, "1",
// "true") are left as they are, and so is every record's text around them.
TEST_F(ExecutorTest, SecretsReadByNameAreMaskedEverywhere) {
  testsupport::ScopedEnv env;
  const std::vector<std::string> secrets = {"ghp_0a1b2c3d4e5f6a7b8c9d", "param-key-55aa77", "env-secret-99bb11",
                                            "with-pass-44cc22", "issued-tok-33dd88"};
  env.Set("GITHUB_TOKEN", secrets[0]);
  env.Set("SKIP_TOKEN_CHECK", "true");
  env.Set("EMPTY_PASSWORD", "");
  env.Set("TOKEN_RETRIES", "1");
  Load(R"json({"workflows": {
    "w": {"env": {"API_SECRET": "env-secret-99bb11"}, "steps": [
      {"name": "login", "run": "printf '{\"token\": \"%s-%s\", \"gh\": \"%s\", \"n\": 1}\\n' issued-tok 33dd88 \"$GITHUB_TOKEN\"; echo \"$GITHUB_TOKEN\"; echo \"$GITHUB_TOKEN\" >&2",
       "outputs": {"token": "$.token", "gh": "$.gh", "n": "$.n"}},
      {"name": "seen", "run": "{ echo {{ .login.token }}; echo \"$DEPLOY_KEY $API_SECRET [$EMPTY_PASSWORD] $SKIP_TOKEN_CHECK $TOKEN_RETRIES\"; } | tee -a got"},
      {"name": "call", "workflow": "sub", "with": {"SUB_PASSWORD": "with-pass-44cc22"}},
      {"name": "fail", "run": "cp .vantor/workflow-state.json.journal journal; echo \"token $GITHUB_TOKEN\" >&2; exit 3"}]},
    "sub": {"steps": [{"name": "inner", "run": "echo \"$SUB_PASSWORD\" | tee -a got"}]}}})json");
  Execution e = Run("w", {{"DEPLOY_KEY", secrets[1]}});
  ASSERT_TRUE(e.Result);
  EXPECT_THAT(e.Err, HasMessage("step \"fail\" failed with exit code 3"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("got")),
            "issued-tok-33dd88\nparam-key-55aa77 env-secret-99bb11 [] true 1\nwith-pass-44cc22\n");
  const StepResult& login = e.Result->Steps.at(0);
  EXPECT_EQ(login.Stdout, "{\"token\": \"***\", \"gh\": \"***\", \"n\": 1}\n***\n");
  EXPECT_EQ(login.Stderr, "***\n");
  EXPECT_THAT(login.Outputs, ElementsAre(Pair("gh", "***"), Pair("n", "1"), Pair("token", "***")));
  EXPECT_THAT(login.MaskedOutputs, ElementsAre("gh", "token"));
  EXPECT_EQ(e.Result->Steps.at(1).Stdout, "***\n*** *** [] true 1\n");
  EXPECT_EQ(e.Result->Steps.at(3).Stdout, "***\n");
  EXPECT_EQ(e.Result->Steps.at(4).Stderr, "token ***\n");
  const std::string journal = testsupport::ReadFileOrEmpty(dir_.Join("journal"));
  ASSERT_THAT(journal, HasSubstr("*** *** [] true 1"));
  for (const std::string& saved : {journal, testsupport::ReadFileOrEmpty(state_),
                                   jsonx::Marshal(EncodeResult(*e.Result)), e.Err.Message(), progress_->str()}) {
    for (const std::string& secret : secrets) EXPECT_EQ(saved.find(secret), std::string::npos) << secret << saved;
  }
}

// A state written today lists the outputs each record saved masked, an empty list too: an
// output that holds "***" of its own (Markdown bold in a title) is a real value, which a resume
// hands on. A record without the list is of the earlier form, where "***" may stand for a
// secret, and a step that would receive it keeps the resume from going on.
TEST_F(ExecutorTest, AResumeTellsTheCurrentFormatFromTheEarlierOne) {
  Load(R"json({"steps": [
    {"name": "notes", "run": "echo '{\"title\": \"***Breaking*** login reworked\"}'", "outputs": {"title": "$.title"}},
    {"name": "wait", "run": "test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}},
    {"name": "publish", "run": "echo {{ .notes.title }} > published"}]})json");
  ASSERT_TRUE(Run("w").Err);
  const std::string state = testsupport::ReadFileOrEmpty(state_);
  EXPECT_THAT(state, HasSubstr("\"title\": \"***Breaking*** login reworked\""));
  EXPECT_THAT(state, HasSubstr("\"masked_outputs\": []"));

  auto earlier = LoadState(ctx::Context(), state_);
  ASSERT_TRUE(earlier.ok() && *earlier);
  for (StepResult& s : (*earlier)->Steps) s.MaskedOutputsListed = false;
  ASSERT_FALSE(SaveState(ctx::Context(), state_, &**earlier));
  EXPECT_THAT(testsupport::ReadFileOrEmpty(state_), ::testing::Not(HasSubstr("masked_outputs")));
  dir_.Write("ok", "");
  EXPECT_THAT(Run("w", {}, false, true).Err,
              HasMessage("workflow cannot be resumed safely: output \"notes.title\" of step w.notes holds *** in a "
                         "state that does not list the outputs it saved masked, so its value may have been masked, "
                         "and step w.wait, which has not completed, would receive it in its environment; start a new "
                         "run"));

  dir_.Write(".vantor/workflow-state.json", state, 0600);
  Execution resumed = Run("w", {}, false, true);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("published")), "***Breaking*** login reworked\n");
}

// Steps that share a path (two unnamed calls of one workflow) are told apart on resume: each
// is skipped when it completed and run when it did not, whichever call failed and wherever.
TEST_F(ExecutorTest, StepsThatShareAPathResumeAsThemselves) {
  Load(R"json({"workflows": {
    "release": {"steps": [{"workflow": "upload", "with": {"TRACK": "internal"}, "continue_on": "error"},
                          {"workflow": "upload", "with": {"TRACK": "beta"}, "continue_on": "error"}]},
    "upload": {"steps": [
      {"name": "check", "run": "test ! -f nocheck-{{ .TRACK }}", "retry": {"max_attempts": 2, "delay": "1ms"}},
      {"name": "push", "run": "test ! -f fail-{{ .TRACK }} && echo {{ .TRACK }} >> pushed",
       "retry": {"max_attempts": 2, "delay": "1ms"}}]}}})json");
  for (const std::string blocker : {"fail-internal", "fail-beta", "nocheck-internal"}) {
    std::remove(dir_.Join("pushed").c_str());
    dir_.Write(blocker, "");
    Execution first = Run("release");
    ASSERT_TRUE(first.Result) << blocker;
    EXPECT_FALSE(first.Result->Success) << blocker;
    EXPECT_EQ(first.Result->ResumeBlockedReason, "") << blocker;
    std::remove(dir_.Join(blocker).c_str());
    Execution resumed = Run("release", {}, false, true);
    ASSERT_FALSE(resumed.Err) << blocker << ": " << resumed.Err.Message();
    std::string pushed = testsupport::ReadFileOrEmpty(dir_.Join("pushed"));
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), '\n'), 2) << blocker << ": " << pushed;
    EXPECT_THAT(pushed, HasSubstr("internal\n")) << blocker;
    EXPECT_THAT(pushed, HasSubstr("beta\n")) << blocker;
  }
}

// A sub-workflow call that completed is done, whatever its condition says now: it is carried
// with its steps and their outputs, and entered again only when its condition holds and a step
// of it had been skipped. One that did not complete is skipped by a false condition, and the
// steps of it that completed stay completed for a later resume that enters it.
TEST_F(ExecutorTest, ACompletedCallStaysDone) {
  Load(R"json({"workflows": {
    "w": {"steps": [{"name": "ship", "workflow": "publish", "if": "SHIP"},
                    {"name": "wait", "run": "test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}},
                    {"name": "note", "run": "echo note {{ .push.id }} >> log"}]},
    "publish": {"steps": [{"name": "push", "run": "echo push >> log; printf '{\"id\": \"r1\"}'", "outputs": {"id": "$.id"}},
                          {"name": "verify", "run": "test ! -f unverified", "retry": {"max_attempts": 2, "delay": "1ms"}},
                          {"name": "tag", "if": "TAG", "run": "echo tag >> log"}]}}})json");
  ASSERT_TRUE(Run("w", {{"SHIP", "true"}}).Err);
  Execution off = Run("w", {{"SHIP", "false"}}, false, true);
  EXPECT_THAT(summary(off), ElementsAre("w.ship=/0/resumed", "w.ship.push=ok/0/resumed", "w.ship.verify=ok/0/resumed",
                                        "w.ship.tag=skipped/0", "w.wait=error/1"));
  dir_.Write("ok", "");
  Execution on = Run("w", {{"SHIP", "true"}, {"TAG", "true"}}, false, true);
  ASSERT_FALSE(on.Err) << on.Err.Message();
  EXPECT_THAT(summary(on), ElementsAre("w.ship=/0", "w.ship.push=ok/0/resumed", "w.ship.verify=ok/0/resumed",
                                       "w.ship.tag=ok/0", "w.wait=ok/0", "w.note=ok/0"));
  // Done as a whole: carried, not entered.
  Execution done = Run("w", {{"SHIP", "true"}}, false, true);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  EXPECT_EQ(summary(done).at(0), "w.ship=/0/resumed");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("log")), "push\ntag\nnote r1\n");

  // Stopped inside the call: skipped now, entered later, its push still done.
  std::remove(dir_.Join("log").c_str());
  dir_.Write("unverified", "");
  ASSERT_TRUE(Run("w", {{"SHIP", "true"}}).Err);
  Execution skipped = Run("w", {{"SHIP", "false"}}, false, true);
  EXPECT_THAT(skipped.Err, HasMessage(R"(step "note" failed: undefined variable "push.id")"));
  EXPECT_THAT(summary(skipped), ElementsAre("w.ship=skipped/0", "w.ship.push=ok/0/resumed", "w.ship.verify=error/1",
                                            "w.wait=ok/0", "w.note=/1"));
  std::remove(dir_.Join("unverified").c_str());
  Execution entered = Run("w", {{"SHIP", "true"}}, false, true);
  ASSERT_FALSE(entered.Err) << entered.Err.Message();
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("log")), "push\nnote r1\n");
}

// A resume that ends before its first step (a required parameter missing or blank, a value
// refused) leaves the state file and its journal exactly as they were.
TEST_F(ExecutorTest, AResumeThatRunsNothingLeavesTheStateAsItWas) {
  Load(R"json({"params": [{"name": "TRACK", "required": true}], "steps": [
    {"name": "publish", "run": "echo publish {{ .TRACK }} >> log"},
    {"name": "wait", "run": "test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}}]})json");
  Execution first = Run("w", {{"TRACK", "beta"}});
  ASSERT_TRUE(first.Result);
  // A run ended without warning as its last step ran: the journal holds the run.
  {
    StateSaver saver(state_);
    saver.Resume(first.Result->Steps);
    ExecutionResult r = *first.Result;
    r.Steps.resize(1);
    StepResult running = first.Result->Steps[1];
    running.FailureReason = kInterruptedReason;
    ASSERT_FALSE(saver.Save(r, &running, SIZE_MAX));
  }
  const std::string state = testsupport::ReadFileOrEmpty(state_);
  const std::string journal = testsupport::ReadFileOrEmpty(state_ + ".journal");
  ASSERT_NE(journal, "");
  for (const auto& params :
       std::vector<std::map<std::string, std::string>>{{}, {{"TRACK", "  "}}, {{"TRACK", "a[$(touch pwned)]"}}}) {
    Execution e = Run("w", params, false, true);
    EXPECT_TRUE(e.Err);
    EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), state);
    EXPECT_EQ(testsupport::ReadFileOrEmpty(state_ + ".journal"), journal);
  }
  dir_.Write("ok", "");
  Execution resumed = Run("w", {{"TRACK", "beta"}}, false, true);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("log")), "publish beta\n");
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
}

// An output that held a secret is saved masked, and says so. The steps of the run receive its
// real value; a resume whose remaining steps read it is refused before any step, naming the
// output and the step that made it, and so is one whose remaining steps only receive it in
// their environment.
TEST_F(ExecutorTest, AnOutputSavedMaskedIsNeverHandedToAStep) {
  testsupport::ScopedEnv env;
  env.Set("WF_DEPLOY_TOKEN", "tok-3f9a1c77e2");
  auto steps = [](const std::string& deploy) {
    return textx::ReplaceAll(R"json([
    {"name": "login", "run": "printf '{\"auth\": \"Bearer %s\", \"user\": \"ci\"}' {{ .WF_DEPLOY_TOKEN }}",
     "outputs": {"auth": "$.auth", "user": "$.user"}},
    {"name": "check", "run": "test \"{{ .login.auth }}\" = \"Bearer $WF_DEPLOY_TOKEN\" && echo same"},
    {"name": "wait", "run": "echo x >> tries; test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}},
    {"name": "deploy", "run": "echo deploy @ARGS@ >> log"}])json",
                             "@ARGS@", deploy);
  };
  Load(R"({"workflows": {"reads": {"steps": )" + steps("{{ .login.auth }}") + R"(}, "plain": {"steps": )" +
       steps("{{ .login.user }}") + "}}}");
  Execution first = Run("reads");
  ASSERT_TRUE(first.Result);
  ASSERT_EQ(first.Result->Steps.size(), 3u);
  EXPECT_EQ(first.Result->Steps[1].Stdout, "same\n");
  EXPECT_THAT(first.Result->Steps[0].Outputs, ElementsAre(Pair("auth", "Bearer ***"), Pair("user", "ci")));
  EXPECT_THAT(first.Result->Steps[0].MaskedOutputs, ElementsAre("auth"));
  const std::string state = testsupport::ReadFileOrEmpty(state_);
  EXPECT_THAT(state, HasSubstr("\"masked_outputs\": [\n        \"auth\"\n      ]"));

  dir_.Write("ok", "");
  Execution refused = Run("reads", {}, false, true);
  EXPECT_FALSE(refused.Result);
  EXPECT_THAT(refused.Err,
              HasMessage("workflow cannot be resumed safely: output \"login.auth\" of step reads.login was "
                         "saved masked, as it held a secret, and step reads.wait, which has not "
                         "completed, would receive it in its environment; start a new run"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("tries")), "x\nx\n");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), state);

  std::remove(dir_.Join("ok").c_str());
  ASSERT_TRUE(Run("plain").Err);
  dir_.Write("ok", "");
  Execution plain = Run("plain", {}, false, true);
  EXPECT_THAT(plain.Err,
              HasMessage("workflow cannot be resumed safely: output \"login.auth\" of step plain.login was "
                         "saved masked, as it held a secret, and step plain.wait, which has not completed, would "
                         "receive it in its environment; start a new run"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("log")), "");
}

// Every step receives the outputs made before it in its environment, under their dotted names.
// A resume where a step still to run would receive an output saved masked, through its
// environment, a placeholder or a condition, is refused before any step; an output that holds
// "***" in a record that lists no masked outputs (what a state file written before the list
// was kept holds) counts as masked. A step that runs before the output is made receives
// nothing of it, and its resume goes on.
TEST_F(ExecutorTest, AResumedStepGetsTheRunsValueOrTheResumeRefuses) {
  testsupport::ScopedEnv env;
  env.Set("WF_DEPLOY_TOKEN", "tok-3f9a1c77e2");
  const std::string login =
      R"({"name": "login", "run": "printf '{\"url\": \"https://u:%s@h/r\"}' {{ .WF_DEPLOY_TOKEN }}", "outputs": {"url": "$.url"}})";
  const std::string wait =
      R"({"name": "wait", "run": "echo x >> tries; printenv login.url >> seen; test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}})";
  Load(R"({"workflows": {
    "env": {"steps": [)" +
       login + "," + wait + R"(, {"name": "deploy", "run": "printenv login.url >> deployed"}]},
    "call": {"steps": [{"name": "ship", "workflow": "env"}]},
    "before": {"steps": [)" +
       textx::ReplaceAll(wait, R"("retry")", R"("continue_on": "error", "retry")") + "," + login + R"(]},
    "gate": {"steps": [{"name": "check", "run": "echo '{\"go\": \"true\"}'", "outputs": {"go": "$.go"}},
                       {"name": "publish", "if": "check.go", "run": "echo x >> tries; test -f ok", "retry": {"max_attempts": 2, "delay": "1ms"}}]}}})");
  // The state as a version that did not list masked outputs saved it: "***" in place of the
  // value, and no list.
  auto unlisted = [&](const std::string& output) {
    auto state = LoadState(ctx::Context(), state_);
    ASSERT_TRUE(state.ok() && *state);
    for (StepResult& s : (*state)->Steps) {
      if (auto it = s.Outputs.find(output); it != s.Outputs.end()) it->second = "***";
      s.MaskedOutputs.clear();
      s.MaskedOutputsListed = false;
    }
    ASSERT_FALSE(SaveState(ctx::Context(), state_, &**state));
  };
  auto reset = [&] {
    for (const char* f : {"ok", "tries", "seen", "deployed"}) std::remove(dir_.Join(f).c_str());
  };
  const std::string masked = R"(output "login.url" of step %s was saved masked, as it held a secret)";
  const std::string old_form =
      R"(output "%s" of step %s holds *** in a state that does not list the outputs it saved masked, so its value )"
      "may have been masked";
  const std::string receives =
      "workflow cannot be resumed safely: %s, and step %s, which has not completed, would receive it in its "
      "environment; start a new run";
  struct Case {
    std::string name, workflow;
    bool old_form;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"environment", "env", false, textx::Sprintf(receives, textx::Sprintf(masked, "env.login"), "env.wait")},
      {"environment, old form", "env", true,
       textx::Sprintf(receives, textx::Sprintf(old_form, "login.url", "env.login"), "env.wait")},
      {"made in a call", "call", false,
       textx::Sprintf(receives, textx::Sprintf(masked, "call.ship.login"), "call.ship.wait")},
      {"condition, old form", "gate", true,
       "workflow cannot be resumed safely: " + textx::Sprintf(old_form, "check.go", "gate.check") +
           ", and step gate.publish, which has not completed, reads it; start a new run"},
      {"made after the step", "before", false, ""},
      {"made after the step, old form", "before", true, ""},
  };
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv path;
    ASSERT_NO_FATAL_FAILURE(shellAsSh(dir_, path, shell));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(shell) + ": " + c.name);
      reset();
      Execution first = Run(c.workflow);
      ASSERT_TRUE(first.Err);
      ASSERT_TRUE(first.Result);
      EXPECT_EQ(first.Result->ResumeBlockedReason, "");
      if (c.workflow != "gate" && std::string(shell) == "bash") {
        // In the run, each step after the login receives the real value (dash passes no
        // dotted name on to the programs it starts; bash does).
        const std::string seen = c.workflow == "before" ? "" : "https://u:tok-3f9a1c77e2@h/r\n";
        EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("seen")), seen + seen);
      }
      if (c.old_form) {
        ASSERT_NO_FATAL_FAILURE(unlisted(c.workflow == "gate" ? "go" : "url"));
      }
      const std::string state = testsupport::ReadFileOrEmpty(state_);
      dir_.Write("ok", "");
      Execution resumed = Run(c.workflow, {}, false, true);
      if (!c.refusal.empty()) {
        EXPECT_FALSE(resumed.Result);
        EXPECT_THAT(resumed.Err, HasMessage(c.refusal));
        EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("tries")), "x\nx\n");
        EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), state);
        EXPECT_NE(::access(dir_.Join("deployed").c_str(), F_OK), 0);
        continue;
      }
      ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
      EXPECT_THAT(summary(resumed), ElementsAre("before.wait=ok/0", "before.login=ok/0/resumed"));
      EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("seen")), "");
    }
  }
}

// A step whose process could not be started did nothing: it keeps no resume from running it.
TEST_F(ExecutorTest, AStepThatNeverStartedBlocksNoResume) {
  Load(R"({"steps": ["echo one >> log", "echo two >> log"]})");
  {
    testsupport::ScopedEnv env;
    env.Set("PATH", dir_.Join("no-such-dir"));
    Execution e = Run("w");
    ASSERT_TRUE(e.Result);
    EXPECT_FALSE(e.Result->Success);
    EXPECT_TRUE(e.Result->Steps.at(0).NotStarted);
    EXPECT_EQ(e.Result->ResumeBlockedReason, "");
  }
  Execution resumed = Run("w", {}, false, true);
  ASSERT_FALSE(resumed.Err) << resumed.Err.Message();
  EXPECT_THAT(summary(resumed), ElementsAre("w.step_1=ok/0", "w.step_2=ok/0"));
  EXPECT_FALSE(resumed.Result->Steps[0].NotStarted);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("log")), "one\ntwo\n");
}

// A journal damaged before its last line stops a resume before any step runs.
TEST_F(ExecutorTest, ADamagedJournalStopsTheResume) {
  Load(R"({"steps": ["touch ran"]})");
  auto fingerprint = definitionFingerprint(def_);
  ASSERT_TRUE(fingerprint.ok());
  {
    StateSaver saver(state_);
    ExecutionResult r;
    r.Workflow = "w";
    r.DefinitionFingerprint = *fingerprint;
    StepResult running;
    running.Path = "w.step_1";
    running.Name = "step_1";
    ASSERT_FALSE(saver.Save(r, &running, SIZE_MAX));
    ASSERT_FALSE(saver.Save(r, &running, SIZE_MAX));
  }
  const std::string journal = state_ + ".journal";
  std::string text = testsupport::ReadFileOrEmpty(journal);
  const size_t second = text.find('\n') + 1;
  text.replace(second, 10, "garbage...");
  dir_.Write(".vantor/workflow-state.json.journal", text);
  Execution e = Run("w", {}, false, true);
  EXPECT_FALSE(e.Result);
  EXPECT_THAT(e.Err, HasMessage(::testing::StartsWith("load workflow resume state: workflow state journal " + journal +
                                                      ": line 2 is damaged (")));
  EXPECT_NE(::access(dir_.Join("ran").c_str(), F_OK), 0);
}

// A reader of the state file during a run always finds a whole, valid state.
TEST_F(ExecutorTest, TheStateFileIsOnlyReplacedWhole) {
  std::string steps;
  for (int i = 0; i < 300; ++i)
    steps += std::string(i == 0 ? "" : ",") + R"({"run": "echo step )" + std::to_string(i) + "\"}";
  Load(R"({"steps": [)" + steps + "]}");
  std::atomic<bool> done{false};
  int reads = 0, invalid = 0;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = testsupport::ReadFileOrEmpty(state_);
      if (text.empty()) continue;
      ++reads;
      if (!DecodeResult(text).ok()) ++invalid;
    }
  });
  Execution e = Run("w");
  done = true;
  reader.join();
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(invalid, 0) << "of " << reads;
  EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), jsonx::MarshalIndent(EncodeResult(*e.Result), "", "  "));
}

// The bytes this process has written so far, or -1 when the system does not say.
int64_t bytesWritten() {
  std::istringstream io(testsupport::ReadFileOrEmpty("/proc/self/io"));
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// Saving the state as the steps run costs what each step added, not the whole run again: the
// bytes written stay within a few times the final state.
TEST_F(ExecutorTest, SavesCostWhatChanged) {
  if (bytesWritten() < 0) GTEST_SKIP() << "no /proc/self/io";
  std::string steps;
  constexpr int kSteps = 100;
  for (int i = 0; i < kSteps; ++i) {
    steps +=
        std::string(i == 0 ? "" : ",") + R"({"name": "s)" + std::to_string(i) + R"(", "run": "printf '%8192s' x"})";
  }
  Load(R"({"steps": [)" + steps + "]}");
  const int64_t before = bytesWritten();
  Execution e = Run("w");
  // What the steps' shells wrote to their output counts here too, once they are reaped.
  const int64_t written = bytesWritten() - before - kSteps * 8192;
  ASSERT_FALSE(e.Err) << e.Err.Message();
  const int64_t final_size = static_cast<int64_t>(testsupport::ReadFileOrEmpty(state_).size());
  EXPECT_GT(final_size, kSteps * 8192);
  EXPECT_LE(written, 3 * final_size + kSteps * 4096) << "final state " << final_size;
  EXPECT_EQ(testsupport::ReadFileOrEmpty(state_), jsonx::MarshalIndent(EncodeResult(*e.Result), "", "  "));
  EXPECT_NE(::access((state_ + ".journal").c_str(), F_OK), 0);
}

// The names CI gives a keystore's password and bytes, a service account's key and a webhook's
// URL are masked on every road a step's environment is made of: inherited, an "env" entry, a
// parameter read by placeholder, a "with" key. A name that only looks alike is not.
TEST_F(ExecutorTest, SecretNamesCIUsesAreMasked) {
  testsupport::ScopedEnv env;
  env.Set("ANDROID_KEYSTORE_PASS", "ks-pass-7f3e91");
  Load(R"json({"workflows": {
    "w": {"env": {"SLACK_WEBHOOK_URL": "https://hooks.example.com/T01/B02/x9y8z7"}, "steps": [
      {"name": "print", "run": "printf '%s|' \"$ANDROID_KEYSTORE_PASS\" \"$SLACK_WEBHOOK_URL\" {{ .KEYSTORE_BASE64 }} \"$CACHE_BYPASS\" | tee got"},
      {"name": "call", "workflow": "sub", "with": {"PLAY_SERVICE_ACCOUNT_JSON": "{\"private_key\": \"MIIEvQIBADAN\"}"}}]},
    "sub": {"steps": [{"name": "inner", "run": "echo \"$PLAY_SERVICE_ACCOUNT_JSON\""}]}}})json");
  Execution e = Run("w", {{"KEYSTORE_BASE64", "MIIKeystoreBytes=="}, {"CACHE_BYPASS", "on-ci-only"}});
  ASSERT_FALSE(e.Err) << e.Err.Message();
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_.Join("got")),
            "ks-pass-7f3e91|https://hooks.example.com/T01/B02/x9y8z7|MIIKeystoreBytes==|on-ci-only|");
  EXPECT_EQ(e.Result->Steps.at(0).Stdout, "***|***|***|on-ci-only|");
  EXPECT_EQ(e.Result->Steps.at(2).Stdout, "***\n");
  const std::string saved = testsupport::ReadFileOrEmpty(state_);
  for (const char* secret : {"ks-pass-7f3e91", "x9y8z7", "MIIKeystoreBytes", "MIIEvQIBADAN"}) {
    EXPECT_EQ(saved.find(secret), std::string::npos) << secret;
  }
  // A value naming one of them is refused like any secret's name.
  EXPECT_THAT(Run("w", {{"KEYSTORE_BASE64", "MIIKeystoreBytes=="}, {"CACHE_BYPASS", "SLACK_WEBHOOK_URL"}}).Err,
              HasMessage(HasSubstr("value of CACHE_BYPASS is the name of SLACK_WEBHOOK_URL, a variable of the step's "
                                   "environment that holds a secret")));
}

// Bash reads a step's text by its compatibility level and the options it turns on as it starts:
// under BASH_COMPAT=51 or BASHOPTS=compat44, bash 5.2 expands the key of an associative array a
// second time inside arithmetic, so a key holding $(...) runs where ((seen[$LOC]++)) counts it.
// No "env" entry or "with" key may set them; the same step runs without them.
TEST_F(ExecutorTest, NoWorkflowValueChangesHowBashReadsTheSteps) {
  testsupport::ScopedEnv env;
  const std::string bin = dir_.Join("bin");
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  ASSERT_EQ(::symlink("/bin/bash", (bin + "/sh").c_str()), 0);
  env.Set("PATH", bin + ":/usr/bin:/bin");
  env.Unset("BASH_COMPAT");
  env.Unset("BASHOPTS");
  const std::string count = R"("declare -A seen; ((seen[$LOC]++)); echo \"${!seen[@]}\"")";
  for (const char* setting : {R"("BASH_COMPAT": "51")", R"("BASHOPTS": "compat44")", R"("SHELLOPTS": "posix")"}) {
    Load(textx::Sprintf(R"({"workflows": {"env": {"env": {%s}, "steps": [%s]},
      "with": {"steps": [{"workflow": "count", "with": {%s}}]}, "count": {"steps": [%s]}}})",
                        setting, count, setting, count));
    const std::string name = std::string(setting).substr(1, std::string(setting).find('"', 1) - 1);
    for (const char* road : {"env", "with"}) {
      Execution e = Run(road, {{"LOC", "$(touch pwned)"}});
      EXPECT_THAT(e.Err, HasMessage(HasSubstr(textx::Sprintf(
                             "\"%s\" %s %q may not set a variable that changes how bash reads a step's text", road,
                             *road == 'e' ? "entry" : "key", name))))
          << setting;
      EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0) << setting << " " << road;
    }
  }
  // Without those settings the key still reaches arithmetic, so only a plain key counts.
  Execution hostile = Run("count", {{"LOC", "$(touch pwned)"}});
  EXPECT_THAT(hostile.Err, HasMessage(HasSubstr("may hold only letters, digits")));
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
  Execution plain = Run("count", {{"LOC", "en-US"}});
  ASSERT_FALSE(plain.Err) << plain.Err.Message();
  EXPECT_EQ(plain.Result->Steps.at(0).Stdout, "en-US\n");
}

}  // namespace
}  // namespace vantor::workflow

namespace vantor::workflow {
namespace {

// Markdown notes, task boxes and prices run every step under dash and bash, as parameters, "env"
// values, step outputs and "with" values, steps that never read them and the on_error clean-up
// included; a value that holds a subscript with an expansion still stops the steps.
TEST_F(ExecutorTest, MarkdownValuesRunEveryStep) {
  Load(R"json({"workflows": {
    "w": {"env": {"BOX": "- [x] bump `versionCode`"},
          "steps": [{"name": "notes", "run": "echo '{\"text\": \"- [x] use `minSdk 24`\"}'", "outputs": {"text": "$.text"}},
                    {"name": "plain", "run": "echo plain"},
                    {"name": "show", "run": "printf '%s|' \"$NOTES\" \"$BOX\" \"{{ .notes.text }}\" {{ .TITLE }}"},
                    {"name": "sub", "workflow": "inner", "with": {"PRICE": "[promo] price now $4.99"}},
                    {"name": "fail", "run": "exit 3"}],
          "on_error": [{"name": "cleanup", "run": "rm -f keystore.jks"}]},
    "inner": {"steps": [{"name": "price", "run": "printf '%s' \"$PRICE\""}]}}})json");
  const std::map<std::string, std::string> params = {
      {"NOTES", "Fixes [#123](https://example.com/123): handle `null` in `LoginActivity`"},
      {"TITLE", "[JIRA-42] Fix `crash`"}};
  for (const char* shell : {"dash", "bash"}) {
    testsupport::ScopedEnv env;
    shellAsSh(dir_, env, shell);
    dir_.Write("keystore.jks", "key");
    Execution e = Run("w", params);
    EXPECT_THAT(summary(e), ElementsAre("w.notes=ok/0", "w.plain=ok/0", "w.show=ok/0", "w.sub=/0", "w.sub.price=ok/0",
                                        "w.fail=error/3", "w.on_error.cleanup=ok/0"))
        << shell;
    ASSERT_EQ(e.Result->Steps.size(), 7u) << shell;
    EXPECT_EQ(e.Result->Steps[2].Stdout,
              "Fixes [#123](https://example.com/123): handle `null` in `LoginActivity`|- [x] bump `versionCode`|- [x] "
              "use `minSdk 24`|[JIRA-42] Fix `crash`|")
        << shell;
    EXPECT_EQ(e.Result->Steps[4].Stdout, "[promo] price now $4.99") << shell;
    EXPECT_NE(::access(dir_.Join("keystore.jks").c_str(), F_OK), 0) << shell;
  }
  // The same roads with a subscript that would run: no step starts.
  for (const auto& [name, value] :
       std::map<std::string, std::string>{{"NOTES", "1+x[$(touch pwned)]"}, {"TITLE", "x[`touch pwned`]"}}) {
    std::map<std::string, std::string> hostile = params;
    hostile[name] = value;
    Execution e = Run("w", hostile);
    ASSERT_TRUE(e.Result);
    EXPECT_THAT(e.Err, HasMessage(HasSubstr("value of " + name + " holds")));
    for (const StepResult& s : e.Result->Steps) EXPECT_EQ(s.Status, "") << s.Path;
  }
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
}

// A secret or steering variable stays out of reach of a repository script, however the value
// spells its name: the step does not start, and nothing records the secret. Text that only
// mentions such a name runs.
TEST_F(ExecutorTest, SecretsAndSteeringVariablesStayOutOfReach) {
  testsupport::ScopedEnv env;
  env.Set("MY_API_TOKEN", "ya29.SECRETVALUE");
  env.Unset("GIT_SSH_COMMAND");
  dir_.Write("show.sh",
             "printf '%s\\n' \"${!1}\"\necho $(( $1 + 0 ))\nprintf -v \"$1\" '%s' '$(touch pwned)'\nexport \"$1\"\n"
             "PS4='+ '; set -x; true\n");
  Load(R"json({"steps": [{"name": "ref", "run": "bash ./show.sh \"$REF\" 2>&1 || true"}]})json");
  for (const char* ref : {"MY_API_TOKEN[0]", "MY_API_TOKEN[@]", "MY_API_TOKEN[ 0 ]", "MY_API_TOKEN+0", "-MY_API_TOKEN",
                          "VANTOR_OAUTH_CLIENT_SECRET[0]", "PS4[0]", "GIT_SSH_COMMAND", "BASH_FUNC_x"}) {
    Execution e = Run("w", {{"REF", ref}});
    ASSERT_TRUE(e.Result) << ref;
    ASSERT_EQ(e.Result->Steps.size(), 1u) << ref;
    EXPECT_EQ(e.Result->Steps[0].Status, "") << ref << ": " << e.Result->Steps[0].Stderr;
    EXPECT_THAT(e.Err, HasMessage(HasSubstr("value of REF "))) << ref;
    EXPECT_EQ(e.Err.Message().find("SECRETVALUE"), std::string::npos) << ref;
  }
  EXPECT_NE(::access(dir_.Join("pwned").c_str(), F_OK), 0);
  for (const char* ref : {"Fix PATH handling", "Update HOME screen"}) {
    Execution e = Run("w", {{"REF", ref}});
    ASSERT_FALSE(e.Err) << ref << ": " << e.Err.Message();
    EXPECT_EQ(e.Result->Steps[0].Status, "ok") << ref;
  }
}

}  // namespace
}  // namespace vantor::workflow
