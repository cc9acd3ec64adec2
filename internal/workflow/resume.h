// What a resumed run knows before its first step from the records of the run it resumes: the
// sub-workflow calls that completed as a whole, and the outputs saved masked that a step still
// to run would read.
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

struct ResumePlan {
  // The keys (StepKeys) of the sub-workflow steps that completed, every step of their call
  // with them (the steps of "on_error" aside, which run only after a failure): such a call is
  // done, whatever its condition says now, and is carried forward without being entered.
  std::set<std::string> DoneCalls;
  // The outputs that completed records of the resumed run saved masked: the variable
  // ("<step>.<key>") -> the step that made it.
  std::map<std::string, std::string> MaskedBy;
  // Why the run cannot be resumed: a step still to run reads an output saved masked. "" when
  // none does.
  std::string Refusal;
};

// Walks the steps of workflow `name` in the order a run records them, every list and every
// call entered, each step under the key its record gets: a run step whose record in `saved`
// (by key) completed is done, and so is a call as above; every other step reads what it reads.
ResumePlan planResume(const Definition& def, const std::string& name, const std::vector<StepResult>& saved);

// The first variable that the step reads (its condition, the placeholders of its command and
// of its "with" values) for which `masked` holds, or none.
std::optional<std::string> maskedRead(const Step& step, const std::function<bool(const std::string&)>& masked);

}  // namespace vantor::workflow
