#include "internal/workflow/resume.h"

#include <algorithm>
#include <map>
#include <utility>

#include "internal/textx/format.h"
#include "internal/workflow/executor.h"
#include "internal/workflow/vars.h"

namespace vantor::workflow {

namespace {

class walker {
 public:
  walker(const Definition& def, const std::vector<StepResult>& saved) : def_(def) {
    StepKeys keys;
    for (const StepResult& s : saved) {
      record r;
      r.completed = completedRecord(s);
      if (r.completed) {
        const MaskedOutput made{stepName(s), !s.MaskedOutputsListed};
        for (const std::string& k : savedMaskedOutputs(s)) {
          plan_.MaskedBy.emplace(outputVariable(s, k), made);
          r.masked.emplace_back(outputVariable(s, k), made);
        }
      }
      records_.emplace(keys.Add(s), std::move(r));
    }
  }

  ResumePlan Plan(const std::string& name) {
    auto it = def_.Workflows.find(name);
    if (it != def_.Workflows.end()) {
      chain_.push_back(name);
      call done = workflow(it->second, name);
      if (done.refusal) plan_.Refusal = std::move(*done.refusal);
    }
    return std::move(plan_);
  }

 private:
  // What the steps of one call (or one list) come to: whether every step that always runs is
  // done, and the first read of a masked output by a step that may run.
  struct call {
    bool done = true;
    std::optional<std::string> refusal;
    void add(call other) {
      done = done && other.done;
      if (!refusal) refusal = std::move(other.refusal);
    }
  };

  static std::string stepName(const StepResult& s) { return s.Path.empty() ? s.Name : s.Path; }

  call workflow(const Workflow& wf, const std::string& prefix) {
    call out;
    out.add(list(wf.BeforeAll, prefix + ".before_all"));
    out.add(list(wf.MainSteps(), prefix));
    // Run only after a failure: no part of whether the call is done, but a step that may run.
    call on_error = list(wf.OnError, prefix + ".on_error");
    if (!out.refusal) out.refusal = std::move(on_error.refusal);
    out.add(list(wf.AfterAll, prefix + ".after_all"));
    return out;
  }

  call list(const std::vector<Step>& steps, const std::string& prefix) {
    call out;
    for (size_t i = 0; i < steps.size(); ++i) out.add(step(steps[i], prefix + "." + buildStepID(steps[i], i)));
    return out;
  }

  call step(const Step& s, const std::string& path) {
    StepResult rec;
    rec.Path = path;
    const std::string key = keys_.Add(rec);
    auto saved = records_.find(key);
    const bool completed = saved != records_.end() && saved->second.completed;
    const std::string ref = textx::TrimSpace(s.Workflow);
    call out;
    if (!ref.empty()) {
      auto target = def_.Workflows.find(ref);
      if (target == def_.Workflows.end() || std::find(chain_.begin(), chain_.end(), ref) != chain_.end()) {
        out.done = false;
      } else {
        chain_.push_back(ref);
        out = workflow(target->second, path);
        chain_.pop_back();
      }
      out.done = out.done && completed;
      if (out.done) {
        // Never entered: nothing in it reads anything or runs.
        plan_.DoneCalls.insert(key);
        out.refusal.reset();
        return out;
      }
    } else if (completed) {
      // Carried forward: its outputs are set for the steps after it.
      for (const auto& m : saved->second.masked) received_.push_back(m);
      return out;
    } else {
      out.done = false;
    }
    if (auto name = maskedRead(s, [&](const std::string& n) { return plan_.MaskedBy.count(n) != 0; })) {
      out.refusal = textx::Sprintf("%s, and step %s, which has not completed, reads it; start a new run",
                                   maskedOutputText(*name, plan_.MaskedBy.at(*name)), path);
    } else if (ref.empty() && !received_.empty()) {
      const auto& [name, made] = received_.front();
      out.refusal = textx::Sprintf(
          "%s, and step %s, which has not completed, would receive it in its environment; start a new run",
          maskedOutputText(name, made), path);
    }
    return out;
  }

  // A saved record: whether it completed, and the outputs it saved masked.
  struct record {
    bool completed = false;
    std::vector<std::pair<std::string, MaskedOutput>> masked;
  };

  const Definition& def_;
  std::map<std::string, record> records_;
  // The outputs saved masked by the completed steps walked so far, in the order they were
  // made: every step after them receives them in its environment.
  std::vector<std::pair<std::string, MaskedOutput>> received_;
  StepKeys keys_;
  std::vector<std::string> chain_;
  ResumePlan plan_;
};

}  // namespace

bool completedRecord(const StepResult& step) { return step.ExitCode == 0 && !step.Skipped; }

std::string outputVariable(const StepResult& step, const std::string& key) {
  return sanitizePathSegment(step.Name) + "." + key;
}

std::vector<std::string> savedMaskedOutputs(const StepResult& step) {
  if (step.MaskedOutputsListed) return step.MaskedOutputs;
  std::vector<std::string> out;
  for (const auto& [k, v] : step.Outputs) {
    if (v.find(kMasked) != std::string::npos) out.push_back(k);
  }
  return out;
}

std::string maskedOutputText(const std::string& variable, const MaskedOutput& made) {
  if (made.Unlisted) {
    return textx::Sprintf(
        "output %q of step %s holds *** in a state that does not list the outputs it saved masked, so its value "
        "may have been masked",
        variable, made.Step);
  }
  return textx::Sprintf("output %q of step %s was saved masked, as it held a secret", variable, made.Step);
}

ResumePlan planResume(const Definition& def, const std::string& name, const std::vector<StepResult>& saved) {
  return walker(def, saved).Plan(name);
}

std::optional<std::string> maskedRead(const Step& step, const std::function<bool(const std::string&)>& masked) {
  if (std::string cond = textx::TrimSpace(step.Predicate()); !cond.empty() && masked(cond)) return cond;
  for (const std::string& name : placeholderNames(step.Action())) {
    if (masked(name)) return name;
  }
  for (const auto& [k, v] : step.With) {
    for (const std::string& name : placeholderNames(v)) {
      if (masked(name)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace vantor::workflow
