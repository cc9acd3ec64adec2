// What a resumed run knows before its first step from the records of the run it resumes: the
// sub-workflow calls that completed as a whole, and the outputs saved masked that a step still
// to run would read or receive in its environment.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/workflow/definition.h"
#include "internal/workflow/state.h"

namespace vantor::workflow {

// A record that counts as completed: exit code 0 and not skipped.
bool completedRecord(const StepResult& step);

// The variable "<step>.<key>" that an output of the record sets.
std::string outputVariable(const StepResult& step, const std::string& key);

// The outputs of a saved record that hold no real value: those it lists as saved masked (an
// empty list: none) or, in a record of the earlier form that has no list, those whose value
// holds "***". Such a record holds "***" in place of a secret without saying so, and a value
// that holds "***" cannot be told from one masked, so it is never handed on as the run's
// value.
std::vector<std::string> savedMaskedOutputs(const StepResult& step);

struct MaskedOutput {
  // The step that made it (its path, or its name when it has none).
  std::string Step;
  // Taken as masked for the "***" it holds, in a record of the earlier form, with no list.
  bool Unlisted = false;
};

struct ResumePlan {
  // The keys (StepKeys) of the sub-workflow steps that completed, every step of their call
  // with them (the steps of "on_error" aside, which run only after a failure): such a call is
  // done, whatever its condition says now, and is carried forward without being entered.
  std::set<std::string> DoneCalls;
  // The outputs that completed records of the resumed run saved masked (savedMaskedOutputs):
  // the variable ("<step>.<key>") -> the first record that made it.
  std::map<std::string, MaskedOutput> MaskedBy;
  // Why the run cannot be resumed: a step still to run reads an output saved masked, or is a
  // run step that comes after the step that made one, and so would receive it in its
  // environment (every step receives the outputs made before it under their names). "" when
  // none does.
  std::string Refusal;
};

// Walks the steps of workflow `name` in the order a run records them, every list and every
// call entered, each step under the key its record gets: a run step whose record in `saved`
// (by key) completed is done, and its outputs saved masked reach every step after it; so is
// a call as above; every other step reads what it reads and may run.
ResumePlan planResume(const Definition& def, const std::string& name, const std::vector<StepResult>& saved);

// The first variable that the step reads (its condition, the placeholders of its command and
// of its "with" values) for which `masked` holds, or none.
std::optional<std::string> maskedRead(const Step& step, const std::function<bool(const std::string&)>& masked);

// "output %q of step %s was saved masked, as it held a secret" (or, Unlisted, that it holds
// "***" in a record that does not list its masked outputs).
std::string maskedOutputText(const std::string& variable, const MaskedOutput& made);

}  // namespace vantor::workflow
