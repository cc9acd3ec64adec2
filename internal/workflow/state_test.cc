#include "internal/workflow/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace vantor::workflow
