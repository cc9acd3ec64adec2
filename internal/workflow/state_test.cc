#include "internal/workflow/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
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

// A run of the workflow "w" at the definition "sha256:00" that has recorded `steps` so far.
ExecutionResult runOf(std::vector<StepResult> steps = {}) {
  ExecutionResult r;
  r.Workflow = "w";
  r.DefinitionFingerprint = "sha256:00";
  r.Steps = std::move(steps);
  return r;
}

TEST(StateFile, SavedPrivatelyAndReadBack) {
  testsupport::TempDir dir("vantor-wfstate");
  const std::string path = dir.Join("state/.vantor/workflow-state.json");
  ExecutionResult r = runOf();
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

// Every record written today lists its masked outputs, an empty list too; a record read
// without the list (or with null there) is of the earlier form and is written back as it was.
TEST(StateFile, EveryRecordListsItsMaskedOutputs) {
  auto decoded = DecodeResult(R"({"steps": [
      {"path": "w.a", "outputs": {"t": "***x***"}},
      {"path": "w.b", "outputs": {"t": "***x***"}, "masked_outputs": []},
      {"path": "w.c", "outputs": {"t": "***"}, "masked_outputs": ["t"]},
      {"path": "w.d", "masked_outputs": null}]})");
  ASSERT_THAT(decoded, IsSuccess());
  std::vector<std::string> listed;
  for (const StepResult& s : decoded->Steps) {
    listed.push_back(s.Path + (s.MaskedOutputsListed ? "=" + textx::Join(s.MaskedOutputs, ",") : " unlisted"));
  }
  EXPECT_THAT(listed, ::testing::ElementsAre("w.a unlisted", "w.b=", "w.c=t", "w.d unlisted"));
  decoded->Steps.push_back(StepResult{});
  const std::string text = jsonx::Marshal(EncodeResult(*decoded));
  size_t lists = 0;
  for (size_t at = text.find("\"masked_outputs\""); at != std::string::npos; at = text.find("\"masked_outputs\"", at + 1)) {
    ++lists;
  }
  EXPECT_EQ(lists, 3u) << text;
  EXPECT_THAT(text, ::testing::HasSubstr(R"("path":"w.b","name":"","command":"","stdout":"","stderr":"",)"
                                         R"("exit_code":0,"skipped":false,"outputs":{"t":"***x***"},"masked_outputs":[]})"));
  auto again = DecodeResult(text);
  ASSERT_THAT(again, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(EncodeResult(*again)), text);
}

StepResult failed(const std::string& path, bool retry, const std::string& reason = "command_failed") {
  StepResult s;
  s.Path = path;
  s.Status = "error";
  s.FailureReason = reason;
  s.RetryEnabled = retry;
  return s;
}

// A record of a step whose command never ran reads back as such, so it blocks no resume.
TEST(StateFile, AStepThatNeverStartedReadsBackAsSuch) {
  testsupport::TempDir dir("vantor-wfstate");
  const std::string path = dir.Join(".vantor/workflow-state.json");
  ExecutionResult r = runOf();
  StepResult s = failed("w.deploy", false, "interrupted");
  s.NotStarted = true;
  r.Steps = {s};
  ASSERT_THAT(SaveState(ctx::Context(), path, &r), IsSuccess());
  auto loaded = LoadState(ctx::Context(), path);
  ASSERT_THAT(loaded, IsSuccess());
  ASSERT_TRUE(loaded->has_value());
  ASSERT_EQ((*loaded)->Steps.size(), 1u);
  EXPECT_TRUE((*loaded)->Steps[0].NotStarted);
  EXPECT_EQ(resumeBlockedReason((*loaded)->Steps), "");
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
  ExecutionResult r = runOf();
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
  ExecutionResult r = runOf({record("a", "ok", 0)});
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

// The journal's complete lines: a line that cannot be read fails, naming the file, the line
// and what to do, unless it is the last and cut short.
TEST(StateJournal, ADamagedLineFailsUnlessCutShortAtTheEnd) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join("workflow-state.json");
  const std::string journal = path + ".journal";
  StateSaver saver(path);
  ExecutionResult r = runOf();
  std::string second_state;
  for (const char* name : {"a", "b", "c"}) {
    r.Steps.push_back(record(name, "ok", 0));
    ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
    if (r.Steps.size() == 2) second_state = testsupport::ReadFileOrEmpty(path);
  }
  const std::string text = testsupport::ReadFileOrEmpty(journal);
  std::vector<std::string> lines;
  for (size_t pos = 0, eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1) {
    lines.push_back(text.substr(pos, eol - pos + 1));
  }
  ASSERT_EQ(lines.size(), 4u) << text;  // the header, then one line a save
  auto joined = [&](size_t damaged, const std::string& with) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += i == damaged ? with : lines[i];
    return out;
  };
  const std::string advice = "; repair that line, or remove the journal to resume from " + path +
                             " as it was last written, which runs again the steps saved only in the journal";
  struct damage {
    size_t line;
    std::string with;
    std::string why;
  };
  for (const damage& d :
       std::vector<damage>{{2, lines[2].substr(0, 20) + "\n", "(unexpected end of JSON input)"},
                           {1, "{\"from\": 7, \"steps\": []}\n", "(records from 7, where the run has 0)"},
                           {0, "\n", "(unexpected end of JSON input)"},
                           // Complete but unreadable, though last: not what a writer ended mid-write leaves.
                           {3, "{\"from\": 2, \"steps\": [{\"name\": 3}]}\n", "("}}) {
    dir.Write("workflow-state.json.journal", joined(d.line, d.with));
    EXPECT_THAT(LoadState(ctx::Context(), path),
                HasMessage(::testing::AllOf(
                    ::testing::StartsWith(
                        textx::Sprintf("workflow state journal %s: line %d is damaged %s", journal, d.line + 1, d.why)),
                    ::testing::EndsWith(advice))))
        << d.line;
  }
  // Cut short at the end: the run as its earlier lines left it, beside the state file the
  // last complete line wrote (the next is written only once its line is complete).
  dir.Write("workflow-state.json.journal", joined(3, lines[3].substr(0, lines[3].size() / 2)));
  dir.Write("workflow-state.json", second_state);
  auto loaded = LoadState(ctx::Context(), path);
  ASSERT_THAT(loaded, IsSuccess());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->Steps.size(), 2u);
}

// The journal is the state of its run whatever the state file beside it shows of that run,
// but a state file of another run beside it fails the load.
TEST(StateJournal, ItBelongsToTheStateFileBesideIt) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join("workflow-state.json");
  const ExecutionResult earlier = runOf();
  dir.Write("workflow-state.json", encoded(earlier));
  const std::string before = testsupport::ReadFileOrEmpty(path);
  StateSaver saver(path);
  ExecutionResult r = runOf({record("a", "ok", 0)});
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  const std::string first = testsupport::ReadFileOrEmpty(path);
  r.Steps.push_back(record("b", "ok", 0));
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  // The file the run began beside, an earlier state of the run, none, or one cut short.
  for (const std::string& beside : {before, first, std::string(), first.substr(0, 30)}) {
    if (beside.empty()) {
      std::remove(path.c_str());
    } else {
      dir.Write("workflow-state.json", beside);
    }
    auto loaded = LoadState(ctx::Context(), path);
    ASSERT_THAT(loaded, IsSuccess());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->Steps.size(), 2u);
  }
  ExecutionResult other = r;
  other.Steps.pop_back();
  other.ElapsedTime = 5;
  ASSERT_THAT(SaveState(ctx::Context(), path, &other), IsSuccess());
  EXPECT_THAT(LoadState(ctx::Context(), path),
              HasMessage("workflow state journal " + path + ".journal does not belong to the state file " + path +
                         " beside it; remove the journal to resume from the state file, or start a new run without "
                         "--resume"));
}

// A resumed run ended at any point leaves its own records, then those of the run it resumed
// that it had not recorded anew: nothing saved before it is lost.
TEST(StateJournal, AResumedRunKeepsWhatItResumed) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join("workflow-state.json");
  ExecutionResult before = runOf({record("a", "ok", 0), record("b", "ok", 0), record("c", "error", 1)});
  before.Steps[2].RetryEnabled = true;
  ASSERT_THAT(SaveState(ctx::Context(), path, &before), IsSuccess());

  StateSaver saver(path);
  saver.Resume(before.Steps);
  ExecutionResult r = before;
  r.Steps = {before.Steps[0]};
  r.Steps[0].Resumed = true;
  ASSERT_THAT(saver.Save(r, nullptr, SIZE_MAX), IsSuccess());
  for (const bool began_beside : {false, true}) {
    // The state file as the save left it, or as the run before left it (a kill before it).
    if (began_beside) {
      ASSERT_THAT(SaveState(ctx::Context(), path, &before), IsSuccess());
    }
    auto loaded = LoadState(ctx::Context(), path);
    ASSERT_THAT(loaded, IsSuccess());
    std::vector<std::string> got;
    for (const StepResult& s : (*loaded)->Steps) got.push_back(s.Path + (s.Resumed ? "/resumed" : ""));
    EXPECT_THAT(got, ::testing::ElementsAre("w.a/resumed", "w.b", "w.c"));
    EXPECT_EQ((*loaded)->ResumeBlockedReason, "");
  }
}

// A journal written before journals named their state file: one that holds no record yet was
// begun before its run touched the state file, which holds the run before.
TEST(StateJournal, JournalsFromBeforeStillLoad) {
  testsupport::TempDir dir("vantor-wfsaver");
  const std::string path = dir.Join("workflow-state.json");
  const ExecutionResult before = runOf({record("a", "ok", 0)});
  ASSERT_THAT(SaveState(ctx::Context(), path, &before), IsSuccess());
  const std::string header = R"({"workflow":"w","definition_fingerprint":"sha256:00"})"
                             "\n";
  dir.Write("workflow-state.json.journal", header);
  auto loaded = LoadState(ctx::Context(), path);
  ASSERT_THAT(loaded, IsSuccess());
  EXPECT_EQ((*loaded)->Steps.size(), 1u);

  dir.Write("workflow-state.json", "{\n  \"workflow\": \"w\",\n  \"steps\": [\n    {");
  dir.Write("workflow-state.json.journal",
            header +
                R"({"from":0,"steps":[{"path":"w.a","name":"a","command":"","status":"ok","stdout":"","stderr":"",)"
                R"("exit_code":0,"skipped":false},{"path":"w.b","name":"b","command":"","stdout":"","stderr":"",)"
                R"("exit_code":0,"skipped":true}],"elapsed_time":5})"
                "\n");
  loaded = LoadState(ctx::Context(), path);
  ASSERT_THAT(loaded, IsSuccess());
  ASSERT_EQ((*loaded)->Steps.size(), 2u);
  EXPECT_TRUE((*loaded)->Steps[1].Skipped);
}

// Records of steps that share a path are told apart by how many came before them at that
// path within the same call.
TEST(StepKeys, NthRecordOfAPathWithinItsCall) {
  auto keysOf = [](const std::vector<std::string>& paths) {
    StepKeys keys;
    std::vector<std::string> out;
    for (const std::string& p : paths) {
      StepResult s;
      s.Path = p;
      const std::string next = keys.Next(p);
      out.push_back(keys.Add(s));
      EXPECT_EQ(next, out.back());
    }
    return out;
  };
  // Two unnamed calls of "upload": the first stopped at its check, the second pushed.
  const auto base = keysOf({"r.upload", "r.upload.check", "r.upload", "r.upload.check", "r.upload.push"});
  const auto rerun =
      keysOf({"r.upload", "r.upload.check", "r.upload.push", "r.upload", "r.upload.check", "r.upload.push"});
  EXPECT_EQ(rerun[0], base[0]);
  EXPECT_EQ(rerun[1], base[1]);
  EXPECT_EQ(std::count(base.begin(), base.end(), rerun[2]), 0);  // the first call's push never ran before
  EXPECT_EQ(rerun[3], base[2]);
  EXPECT_EQ(rerun[5], base[4]);
  // Two steps of one list with the same name.
  const auto flat = keysOf({"w.a", "w.b", "w.a"});
  EXPECT_NE(flat[0], flat[2]);
}

}  // namespace
}  // namespace vantor::workflow
