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
  // The step's command never ran: its process could not be started, or the run ended before
  // it started it. Nothing it would do can have happened, so it keeps no resume from running
  // it again.
  bool NotStarted = false;
  bool RetryEnabled = false;
  bool TimeoutEnabled = false;
  std::vector<AttemptResult> Attempts;
  std::map<std::string, std::string> Outputs;
  // The outputs whose values held a secret and are saved masked, in ascending order: a resumed
  // run cannot hand them to a step. Saved with every record, an empty list too.
  std::vector<std::string> MaskedOutputs;
  // The record lists its masked outputs: false only for a record read from a state saved
  // before the list was kept (no "masked_outputs"), whose outputs say nothing of what was
  // masked. Such a record is saved again without the list.
  bool MaskedOutputsListed = true;
  // What the text reader would have refused in a step that handles its values itself
  // ("value_checks": "guard"), as the refusals read; saved only when there is one.
  std::vector<std::string> Notes;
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
  // Why the run failed, as its error says (masked): a failure that no step's record shows (a
  // required parameter missing, the state not saved) is told here too.
  std::string Error;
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
// A journal beside the file (StateSaver) is a run that had not finished its last save: the
// state is then the journal's. A line of the journal that cannot be read fails, unless it is
// a last line cut short (what a writer ended mid-write leaves), which counts for nothing; so
// does a journal that does not belong to the state file beside it.
errs::Result<std::optional<ExecutionResult>> LoadState(const ctx::Context& c, const std::string& path);

// Tells apart the records of steps that share a path. A record's key is its path (its name
// when it has none) within the record it is nested in (the nearest earlier record whose path
// its own extends, a sub-workflow step's), and how many records of that path came before it
// there. A definition with the same fingerprint runs its steps in the same order, so the
// n-th step at a path within one call of a sub-workflow has the n-th record of that path
// there, in every run.
class StepKeys {
 public:
  // The key the next record at `path` gets.
  std::string Next(const std::string& path) const;
  // Takes the next record; its key. `parent` (when given) receives the key of the record it is
  // nested in, "" at the top.
  std::string Add(const StepResult& step, std::string* parent = nullptr);

 private:
  struct open {
    std::string path, key;
  };
  // The innermost open record that `path` extends, or npos.
  size_t parentOf(const std::string& path) const;
  // The key of `path` within the open record `parent` (npos: at the top), before its count.
  std::string within(size_t parent, const std::string& path) const;
  std::vector<open> open_;
  std::map<std::string, size_t> seen_;
};

// Saves a run's state as the run goes, each save costing what changed since the one before,
// not the whole run. The first save begins a journal beside the state file (the state's path
// and ".journal"), written whole and atomically: it names the run, and for a resumed run it
// holds the records of the run resumed. Each later save appends the records that changed,
// flushed before the save returns. The state file itself is only ever replaced whole, by
// rename, with what LoadState would load at that moment: after every save while it is small,
// and then whenever the journal has grown by a few times its size, so that the bytes written
// stay within a few times the final state. A run killed at any point, a save included, leaves
// the journal, from which LoadState takes the state: the records it saved, with those saved
// before the run began that it has not recorded anew among them (withEarlier). Finish
// replaces the state file with the final state, as SaveState writes it, and removes the
// journal.
class StateSaver {
 public:
  explicit StateSaver(std::string path);
  StateSaver(const StateSaver&) = delete;
  StateSaver& operator=(const StateSaver&) = delete;

  // The records of the run this one resumes.
  void Resume(std::vector<StepResult> base) { base_ = std::move(base); }
  // The run so far, with `running` (when given) after its records: success false, the resume
  // guard of those records, no outputs. The records before index `changed` are as the last
  // save wrote them.
  errs::Error Save(const ExecutionResult& result, const StepResult* running, size_t changed);
  // The run's final state.
  errs::Error Finish(const ctx::Context& c, const ExecutionResult& result, size_t changed);

 private:
  errs::Error start(const ExecutionResult& result, const StepResult* running);
  // The journal line of the records from `from` on (and `running`), closing the run when
  // `final` is given.
  jsonx::Value recordLine(const ExecutionResult& result, const StepResult* running, size_t from,
                          const ExecutionResult* final) const;
  // What LoadState would load with the run at this point.
  std::string snapshot(const ExecutionResult& result, const StepResult* running) const;
  errs::Error append(const std::string& line);
  errs::Error replaceState(const std::string& text);
  // Opens the state's directory once, creating it when missing.
  errs::Error openRoot();
  errs::Error removeJournal() const;

  std::string path_, dir_, name_, journal_name_;
  std::vector<StepResult> base_;
  bool started_ = false;
  rootfs::Root root_;
  rootfs::UpdateFile journal_;
  int64_t journal_size_ = 0;
  // The records the journal holds for this run, the size of the state file last written and
  // the journal bytes appended since.
  size_t saved_ = 0;
  int64_t state_size_ = 0, since_state_ = 0;
};

// A resumed run's records (`run`), with those of the run it resumed (`base`) that it has not
// recorded anew, in the order of `base`, each after the last record of the run nested in the
// record it was nested in (after the run's last record at the top): every record keeps its
// key, so a further resume finds each where its step is.
std::vector<const StepResult*> withEarlier(const std::vector<StepResult>& base,
                                           const std::vector<const StepResult*>& run);

// "sha256:" and the hex digest of the compact encoding of the whole definition.
errs::Result<std::string> definitionFingerprint(const Definition& def);

// The words of a blocking reason for a step that failed without "retry".
inline constexpr std::string_view kWithoutRetryPolicy = "failed without an explicit retry policy";

// What the user can do about a saved run that cannot be resumed for `reason` (a blocking
// reason): check the remote side and start a new run, and, for a step without "retry",
// declare one where repeating it is safe. Put after the reason.
std::string resumeBlockedAdvice(std::string_view reason);

// Why the record keeps a failed run from being resumed (it failed in output extraction, or
// without an explicit retry policy), or none.
std::optional<std::string> blockingReason(const StepResult& step);

// Why a failed run must not be resumed, or "" when it may be: every failed record is
// examined, newest first; one that failed in output extraction, or without an explicit
// retry policy, blocks.
std::string resumeBlockedReason(const std::vector<StepResult>& steps);

}  // namespace vantor::workflow
