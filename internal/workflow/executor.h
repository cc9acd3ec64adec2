// Running a workflow: hooks and steps in order, each run step as a command of the POSIX shell
// in a session of its own, each sub-workflow step as a nested run of another workflow of the
// same file, with conditions, retries, per-attempt time limits, declared outputs, dry runs
// and resumes. Every step is recorded in the run's ExecutionResult, which is also the state
// saved for a later resume.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/timex/time.h"
#include "internal/workflow/definition.h"
#include "internal/workflow/state.h"
#include "internal/workflow/vars.h"

namespace vantor::workflow {

// What a step keeps of each of its output streams per attempt; the rest is read and dropped.
inline constexpr size_t kMaxStreamBytes = size_t{8} << 20;

struct Execution {
  // Absent only when the workflow is missing, the fingerprint fails or a resume is refused.
  std::optional<ExecutionResult> Result;
  errs::Error Err;
  // Err is a failure that no step's record shows: the run failed before its first step (a
  // required parameter missing), or its state could not be saved.
  bool OutsideSteps = false;
};

// Runs the workflow stored under exactly `name`. progress receives the progress lines (the
// process's standard error when null); state_path is where the state is saved and, with
// resume, read (".vantor/workflow-state.json" when empty). A dry run prints each run step
// instead of running it and saves nothing.
Execution ExecuteDefinition(const ctx::Context& c, const Definition& def, const std::string& name,
                            const std::map<std::string, std::string>& params, bool dry_run, bool resume,
                            iox::WriterPtr progress, const std::string& state_path);

struct StepPolicy {
  int64_t Attempts = 1;
  timex::Duration Delay{0};
  timex::Duration TimeLimit{0};
  // "retry" or "timeout" given: attempts are recorded and announced.
  bool InForce = false;
};

// The attempts, delay and time limit of a step; the first invalid field fails.
errs::Result<StepPolicy> retryPolicyForStep(const Step& step);

// The refusal a run gives the run step `step` (its record's name) before it starts, with `vars`
// as the workflow's variables and this process's environment under them: its text prepared with
// the values (PrepareShellStep, refused placements), then the guard on every value it would
// receive (GuardStepValues). None when the step may start. Validation asks the same.
// With `notes`, for a step that handles its values itself ("value_checks": "guard"): what
// only the text reader refuses is set there as the step's record would note it instead.
errs::Error RunStepRefusal(const std::string& step, const std::string& action, const Variables& vars,
                           std::vector<std::string>* notes = nullptr);

// The step ID of the step at position index (from 0) of its list.
std::string buildStepID(const Step& step, size_t index);

// The failure reason and text of an attempt: "canceled" once the run's context has ended,
// "timeout" when the attempt's time limit ended it, else "command_failed".
std::pair<std::string, std::string> classifyAttemptFailure(const ctx::Context& run, const errs::Error& attempt_err,
                                                           const errs::Error& process_err, timex::Duration limit);

}  // namespace vantor::workflow
