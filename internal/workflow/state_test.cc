#include "internal/workflow/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "internal/jsonx/encode.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using testsupport::HasMessage;
using testsupport::IsSuccess;

mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(StateFile, SavedPrivatelyAndReadBack) {
  testsupport::TempDir dir("vantor-wfstate");
  const std::string path = dir.Join("state/.vantor/workflow-state.json");
  ExecutionResult r;
  r.Workflow = "w";
  r.DefinitionFingerprint = "sha256:00";
  StepResult s;
  s.Path = "w.a";
  s.Name = "a";
  s.Command = "echo <&>";
  s.Status = "error";
  s.StdoutTruncated = true;
  s.ExitCode = 2;
  s.RetryEnabled = true;
  s.Attempts = {{1, 1, "error", 2, 5, "command_failed", "exit status 2"}};
  r.Steps = {s};
  r.ElapsedTime = 7;
  ASSERT_THAT(SaveState(ctx::Context(), path, &r), IsSuccess());
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(permissions(dir.Join("state/.vantor")), 0700u);
  const std::string text = testsupport::ReadFileOrEmpty(path);
  EXPECT_EQ(text.rfind("{\n  \"workflow\": \"w\",\n  \"definition_fingerprint\"", 0), 0u) << text;
  EXPECT_NE(text.find("\"command\": \"echo \\u003c\\u0026\\u003e\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"stdout_truncated\": true"), std::string::npos) << text;
  EXPECT_EQ(text.find("stderr_truncated"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');

  auto loaded = LoadState(ctx::Context(), path);
  ASSERT_THAT(loaded, IsSuccess());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(jsonx::Marshal(EncodeResult(**loaded)), jsonx::Marshal(EncodeResult(r)));

  EXPECT_THAT(SaveState(ctx::Context(), path, nullptr), HasMessage("cannot save nil execution result"));
}

TEST(StateFile, MissingIsNoStateAndDecodingIsLenient) {
  testsupport::TempDir dir("vantor-wfstate");
  auto none = LoadState(ctx::Context(), dir.Join("nope/workflow-state.json"));
  ASSERT_THAT(none, IsSuccess());
  EXPECT_FALSE(none->has_value());

  auto lenient = DecodeResult(R"({"WORKFLOW": "w", "extra": 1, "Steps": [{"Path": "w.a", "EXIT_CODE": 0}]})");
  ASSERT_THAT(lenient, IsSuccess());
  EXPECT_EQ(lenient->Workflow, "w");
  ASSERT_EQ(lenient->Steps.size(), 1u);
  EXPECT_EQ(lenient->Steps[0].Path, "w.a");

  dir.Write("bad.json", "{");
  EXPECT_THAT(LoadState(ctx::Context(), dir.Join("bad.json")),
              HasMessage("parse workflow state: unexpected end of JSON input"));
}

StepResult failed(const std::string& path, bool retry, const std::string& reason = "command_failed") {
  StepResult s;
  s.Path = path;
  s.Status = "error";
  s.FailureReason = reason;
  s.RetryEnabled = retry;
  return s;
}

TEST(ResumeGuard, EveryFailedRecordNewestFirst) {
  StepResult ok;
  ok.Status = "ok";
  StepResult skipped = failed("w.skipped", false);
  skipped.Skipped = true;
  StepResult sub;  // a sub-workflow step's record has no status
  sub.Path = "w.sub";
  sub.ExitCode = 1;

  EXPECT_EQ(resumeBlockedReason({ok, skipped, sub, failed("w.r", true)}), "");
  EXPECT_EQ(resumeBlockedReason({failed("w.deploy", false), failed("w.r", true)}),
            "step w.deploy failed without an explicit retry policy; inspect remote side effects");
  EXPECT_EQ(resumeBlockedReason({failed("w.out", true, "output_error"), failed("w.r", true)}),
            "step w.out completed its command but output extraction failed; inspect remote side effects");
  EXPECT_EQ(resumeBlockedReason({failed("w.t", false, "timeout")}),
            "step w.t failed without an explicit retry policy; inspect remote side effects");
}

StepResult record(const std::string& name, const std::string& status, int64_t exit_code) {
  StepResult s;
  s.Path = "w." + name;
  s.Workflow = "w";
  s.Name = name;
  s.Command = "run " + name + " <&>";
  s.Status = status;
  s.Stdout = "out of " + name + "\n";
  s.ExitCode = exit_code;
  return s;
}

std::string encoded(const ExecutionResult& r) { return jsonx::MarshalIndent(EncodeResult(r), "", "  "); }

// The saver writes, save by save, what SaveState would write whole: every state it leaves on
// disk reads back as the run so far, and its last is SaveState's own text.
TEST(StateSaver, EachSaveLeavesTheRunSoFar) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join(".vantor/workflow-state.json");
  const std::string journal = path + ".journal";
  StateSaver saver(path);
  ExecutionResult r;
  r.Workflow = "w";
  r.DefinitionFingerprint = "sha256:00";
  r.Success = true;
  // What a reader finds while `running` runs, with success false and the guard of those records.
  auto expectOnDisk = [&](const StepResult* running) {
    ExecutionResult want = r;
    if (running != nullptr) want.Steps.push_back(*running);
    want.Success = false;
    want.ResumeBlockedReason = resumeBlockedReason(want.Steps);
    want.Outputs.clear();
    EXPECT_EQ(testsupport::ReadFileOrEmpty(path), encoded(want));
    auto loaded = LoadState(ctx::Context(), path);
    ASSERT_THAT(loaded, IsSuccess());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(encoded(**loaded), encoded(want));
  };

  StepResult running = record("a", "error", -1);
  running.FailureReason = "interrupted";
  ASSERT_THAT(saver.Save(r, &running, SIZE_MAX), IsSuccess());
  expectOnDisk(&running);
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(permissions(journal), 0600u);
  EXPECT_EQ(permissions(dir.Join(".vantor")), 0700u);
  running.ProcessGroup = 4242;
  ASSERT_THAT(saver.Save(r, &running, SIZE_MAX), IsSuccess());
  expectOnDisk(&running);

  r.Steps.push_back(record("a", "ok", 0));
  r.Steps.push_back(record("sub", "", 0));
  r.Steps.push_back(record("b", "error", 3));
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  expectOnDisk(nullptr);
  // A record already saved changes (a sub-workflow's failure): the file is rewritten from it.
  r.Steps[1].ExitCode = 1;
  r.Steps[1].Stderr = "nested failure";
  running = record("c", "error", -1);
  ASSERT_THAT(saver.Save(r, &running, 1), IsSuccess());
  expectOnDisk(&running);
  // A shorter record in place of a longer one leaves nothing of it behind.
  r.Steps.push_back(record("c", "ok", 0));
  r.Steps.back().Stdout.clear();
  r.Steps.back().Outputs = {{"k", "v"}};
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  expectOnDisk(nullptr);

  r.Success = false;
  r.ResumeBlockedReason = resumeBlockedReason(r.Steps);
  r.ElapsedTime = 99;
  r.Outputs = {{"c.k", "v"}};
  ASSERT_THAT(saver.Finish(ctx::Context(), r, SIZE_MAX), IsSuccess());
  EXPECT_EQ(testsupport::ReadFileOrEmpty(path), encoded(r));
  EXPECT_NE(::access(journal.c_str(), F_OK), 0);
}

// A run ended mid-save leaves a state file that may be cut anywhere: the journal beside it
// holds the run up to its last complete line, and a line cut short counts for nothing.
TEST(StateSaver, AJournalCompletesTheState) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join("workflow-state.json");
  StateSaver saver(path);
  ExecutionResult r;
  r.Workflow = "w";
  r.DefinitionFingerprint = "sha256:00";
  r.Steps = {record("a", "ok", 0)};
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  StepResult running = record("b", "error", -1);
  running.ProcessGroup = 77;
  ASSERT_THAT(saver.Save(r, &running, SIZE_MAX), IsSuccess());
  const std::string journal = testsupport::ReadFileOrEmpty(path + ".journal");
  dir.Write("workflow-state.json", "{\n  \"workflow\": \"w\",\n  \"steps\": [\n    {");
  for (const std::string& tail : {std::string(), std::string("{\"from\": 1, \"steps\": [{\"na")}) {
    dir.Write("workflow-state.json.journal", journal + tail);
    auto loaded = LoadState(ctx::Context(), path);
    ASSERT_THAT(loaded, IsSuccess());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->DefinitionFingerprint, "sha256:00");
    ASSERT_EQ((*loaded)->Steps.size(), 2u);
    EXPECT_EQ((*loaded)->Steps[1].ProcessGroup, 77);
    EXPECT_FALSE((*loaded)->Success);
    EXPECT_EQ((*loaded)->ResumeBlockedReason,
              "step w.b failed without an explicit retry policy; inspect remote side effects");
  }
  // A journal that names no run is no journal.
  dir.Write("workflow-state.json.journal", "{\"wor");
  EXPECT_THAT(LoadState(ctx::Context(), path), HasMessage(::testing::StartsWith("parse workflow state: ")));
}

}  // namespace
}  // namespace vantor::workflow
