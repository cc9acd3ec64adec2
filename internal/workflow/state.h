// The record of a workflow run, which the run command prints and the state file holds, the
// state file itself, the fingerprint of a definition and the guard on resuming a run.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/rootfs/files.h"
#include "internal/workflow/definition.h"

namespace vantor::workflow {

// Where the state file lives, relative to the working directory.
inline constexpr std::string_view kDefaultStatePath = ".vantor/workflow-state.json";
// The state file's mode, and that of the directories made for it.
inline constexpr mode_t kStateFileMode = 0600;
inline constexpr mode_t kStateDirMode = 0700;

// The failure reason of a step whose run ended while its command ran, before its outcome was
// known: the record saved before the step started.
inline constexpr const char* kInterruptedReason = "interrupted";

struct AttemptResult {
  int64_t Invocation = 0;
  int64_t Attempt = 0;
  std::string Status;
  int64_t ExitCode = 0;
  int64_t DurationMS = 0;
  std::string FailureReason;
  std::string Error;
};

struct StepResult {
  std::string Path;
  std::string Workflow;
  std::string Name;
  std::string Command;
  std::string Status;
  std::string FailureReason;
  std::string Stdout;
  // The stream was longer than what a step keeps; the rest was read and dropped.
  bool StdoutTruncated = false;
  std::string Stderr;
  bool StderrTruncated = false;
  int64_t ExitCode = 0;
  bool Skipped = false;
  // Completed in the run this one resumed: carried forward, not run again.
  bool Resumed = false;
  bool RetryEnabled = false;
  bool TimeoutEnabled = false;
  std::vector<AttemptResult> Attempts;
  std::map<std::string, std::string> Outputs;
  // Only in the record of a step under way: the process group its command runs in and the
  // start time of the group's leader (so that a later process with the same id is not taken
  // for it); 0 when not known.
  int64_t ProcessGroup = 0;
  uint64_t ProcessStart = 0;
};

struct ExecutionResult {
  std::string Workflow;
  std::string DefinitionFingerprint;
  std::vector<StepResult> Steps;
  bool Success = false;
  std::string ResumeBlockedReason;
  // Nanoseconds.
  int64_t ElapsedTime = 0;
  std::map<std::string, std::string> Outputs;
};

jsonx::Value EncodeResult(const ExecutionResult& r);
// Lenient: undeclared keys ignored, keys matched without regard to case.
errs::Result<ExecutionResult> DecodeResult(std::string_view data);

// Writes the result indented by two spaces, without a final line break, atomically through
// the context's filesystem: mode 0600, missing directories 0700.
errs::Error SaveState(const ctx::Context& c, const std::string& path, const ExecutionResult* result);
// The saved result, or none without failure when the file or its directory does not exist.
// A journal beside the file (StateSaver) is a run that ended before its last save: the
// state is then completed from the journal.
errs::Result<std::optional<ExecutionResult>> LoadState(const ctx::Context& c, const std::string& path);

// Saves a run's state as the run goes, each save costing what changed since the one before,
// not the whole run. The first save writes the state file whole, atomically, and begins a
// journal beside it (the state's path and ".journal"). Each later save appends the records
// that changed to the journal, flushed, and then brings the state file up to date in place:
// those records and the fields that close the file. A run killed at any point, a save
// included, leaves the journal, from which LoadState completes the state. Finish leaves the
// state file complete, as SaveState writes it, and removes the journal.
class StateSaver {
 public:
  explicit StateSaver(std::string path);
  StateSaver(const StateSaver&) = delete;
  StateSaver& operator=(const StateSaver&) = delete;

  // The run so far, with `running` (when given) after its records: success false, the resume
  // guard of those records, no outputs. The records before index `changed` are as the last
  // save wrote them.
  errs::Error Save(const ExecutionResult& result, const StepResult* running, size_t changed);
  // The run's final state.
  errs::Error Finish(const ctx::Context& c, const ExecutionResult& result, size_t changed);

 private:
  struct Fields {
    bool success = false;
    const std::string* reason = nullptr;
    int64_t elapsed = 0;
    const std::map<std::string, std::string>* outputs = nullptr;
  };
  errs::Error start(const ExecutionResult& result, const StepResult* running, const Fields& fields);
  errs::Error update(const ExecutionResult& result, const StepResult* running, size_t changed, const Fields& fields);
  // The resume guard of the saved records and `running`, brought up to date for the records
  // from `from` on.
  const std::string& blockedReason(const ExecutionResult& result, size_t from, const StepResult* running);
  // Opens the state's directory once, creating it when missing.
  errs::Error openRoot();
  errs::Error removeJournal() const;

  std::string path_, dir_, name_, journal_name_;
  bool started_ = false;
  rootfs::Root root_;
  rootfs::UpdateFile state_, journal_;
  int64_t state_size_ = 0, journal_size_ = 0;
  // Where each saved record's text begins in the state file, its separator included, and
  // where the text after the last one begins.
  std::vector<int64_t> starts_;
  int64_t end_ = 0;
  // The reason of the newest saved record that blocks a resume, with its index (npos when
  // none does).
  std::string reason_, running_reason_;
  size_t blocking_ = std::string::npos;
};

// "sha256:" and the hex digest of the compact encoding of the whole definition.
errs::Result<std::string> definitionFingerprint(const Definition& def);

// Why the record keeps a failed run from being resumed (it failed in output extraction, or
// without an explicit retry policy), or none.
std::optional<std::string> blockingReason(const StepResult& step);

// Why a failed run must not be resumed, or "" when it may be: every failed record is
// examined, newest first; one that failed in output extraction, or without an explicit
// retry policy, blocks.
std::string resumeBlockedReason(const std::vector<StepResult>& steps);

}  // namespace vantor::workflow
