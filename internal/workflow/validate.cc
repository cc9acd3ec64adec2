#include "internal/workflow/validate.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "internal/ctx/context.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/workflow/executor.h"
#include "internal/workflow/gate.h"
#include "internal/workflow/guard.h"
#include "internal/workflow/steering.h"
#include "internal/workflow/vars.h"

namespace vantor::workflow {

namespace {

struct patterns {
  RE2 workflow_name;
  RE2 output_name;
  RE2 output_path;

  static RE2::Options options() {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }
  patterns()
      : workflow_name("^[a-zA-Z][a-zA-Z0-9_-]*$", options()),
        output_name("^[a-zA-Z][a-zA-Z0-9_]*$", options()),
        output_path(R"(^\$\.[a-zA-Z0-9_]+(?:\.[a-zA-Z0-9_]+)*$)", options()) {}
};

const patterns& compiled() {
  static const patterns* p = new patterns();
  return *p;
}

bool matches(const RE2& re, const std::string& s) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

class findings {
 public:
  explicit findings(std::vector<ValidationError>* out) : out_(out) {}
  void add(std::string code, const std::string& workflow, int64_t step, std::string message) {
    out_->push_back({std::move(code), workflow, step, std::move(message)});
  }

 private:
  std::vector<ValidationError>* out_;
};

// The retry and time-limit checks, shared by main steps and hook steps; `where` is the start
// of each message ("workflow "w" step 2" or "workflow "w" after_all step 1").
void policyFindings(findings& f, const std::string& key, int64_t position, const std::string& where, const Step& step) {
  if (!step.ValueChecks.empty() && step.ValueChecks != kValueChecksFull && step.ValueChecks != kValueChecksGuard) {
    f.add("invalid_value_checks", key, position,
          where + textx::Sprintf(" value_checks %q is not known; use \"guard\" when the step handles its values "
                                 "itself, or leave it out for the full check",
                                 step.ValueChecks));
  }
  const bool reference = !textx::TrimSpace(step.Workflow).empty();
  if (step.Retry) {
    if (reference) {
      f.add("step_retry_on_workflow", key, position,
            where + " declares retry on a workflow reference; retry is only valid for run steps");
    } else if (step.Retry->MaxAttempts < kMinRetryAttempts || step.Retry->MaxAttempts > kMaxRetryAttempts) {
      f.add("invalid_retry_max_attempts", key, position,
            where + textx::Sprintf(" retry.max_attempts must be between %d and %d and includes the initial attempt",
                                   kMinRetryAttempts, kMaxRetryAttempts));
    }
    if (auto d = parsePolicyDuration(step.Retry->Delay); !d.ok()) {
      f.add("invalid_retry_delay", key, position, where + " retry.delay " + d.error().Message());
    }
  }
  if (step.Timeout) {
    if (reference) {
      f.add("step_timeout_on_workflow", key, position,
            where + " declares timeout on a workflow reference; timeout is only valid for run steps");
    } else if (auto d = parsePolicyDuration(*step.Timeout); !d.ok()) {
      f.add("invalid_step_timeout", key, position, where + " timeout " + d.error().Message());
    }
  }
}

// Placeholders where no quoting holds: inside shell arithmetic (directly or through a variable
// assigned from them) only a whole number is accepted when the step runs; after a base prefix
// (10#), the form a run's refusal asks for, digits are, and whether a value has them is left to
// the check of the values (runFindings); right after a "$",
// in a quoted here-document, in a here-document the shell may read as commands, or where a
// value names a variable (read NAME, declare -n, ${!NAME}, ...) nothing is.
// A placeholder inside text that is parsed again (eval, sh -c, a shell fed by a pipe, ...),
// or carried to a child shell that evaluates it in arithmetic or as a name, still runs, but
// its value would run as code there. A placeholder in a $'...' string that holds an escape is refused.
// In a step that handles its values itself the findings of the text reader alone (a value's
// place as a name or in arithmetic) go to `notes`.
void placementFindings(findings& f, const std::string& key, int64_t position, const std::string& where,
                       const Step& step, findings& notes) {
  findings& reader = step.HandlesValues() ? notes : f;
  for (const CommandPlaceholder& p : commandPlaceholders(step.Action())) {
    if (p.Form == ShellForm::kQuotedHeredoc) {
      f.add(
          "placeholder_in_quoted_heredoc", key, position,
          where +
              textx::Sprintf(" places {{ .%s }} inside a quoted here-document, where a value cannot stand; ", p.Name) +
              quotedHeredocAdvice(p.Name));
    } else if (p.UnsureHeredoc) {
      f.add("placeholder_in_unsure_heredoc", key, position,
            where + textx::Sprintf(" places {{ .%s }} in a here-document opened inside $( ) or backquotes that end on "
                                   "its line, or after a line that a backslash-newline joins into its delimiter, "
                                   "where a shell may read its lines as commands",
                                   p.Name));
    } else if (p.AnsiEscape) {
      f.add("placeholder_before_ansi_escape", key, position,
            where + textx::Sprintf(" places {{ .%s }} inside a $'...' string that holds an escape, which bash decodes "
                                   "and dash does not, so the shells would print different text",
                                   p.Name));
    } else if (p.Place.AfterDollar) {
      f.add("placeholder_after_dollar", key, position,
            where + textx::Sprintf(" places {{ .%s }} right after a $, where its value would name a shell variable",
                                   p.Name));
    } else if (p.Place.NamesVariable) {
      reader.add("placeholder_names_variable", key, position,
            where + textx::Sprintf(" places {{ .%s }} where its value would name a shell variable", p.Name));
    } else if (p.Place.Arithmetic) {
      reader.add("placeholder_in_arithmetic", key, position,
            where + textx::Sprintf(" places {{ .%s }} inside shell arithmetic, where only a whole number is accepted",
                                   p.Name));
    } else if (p.Place.SplitArithmetic) {
      reader.add("placeholder_in_arithmetic", key, position,
            where + textx::Sprintf(" places {{ .%s }} where it reaches shell arithmetic split into pieces, where no "
                                   "letter, _, [, ], $ or backquote is accepted",
                                   p.Name));
    }
    if (!p.Place.Reparsed.empty()) {
      f.add("placeholder_reparsed", key, position,
            where + textx::Sprintf(" places {{ .%s }} ", p.Name) + reparsedAdvice(p.Place.Reparsed));
    }
    if (!p.Place.ChildReads.empty()) {
      f.add("placeholder_reparsed", key, position,
            where + textx::Sprintf(" places {{ .%s }} where a variable, argument or input carries it to %s, whose "
                                   "script evaluates it in arithmetic or takes it as a variable's name, where its "
                                   "value could run as code or read other variables",
                                   p.Name, p.Place.ChildReads));
    }
  }
}

// A subscript the step's text writes around a variable whose value the text does not fix, in
// text that reaches arithmetic or a name: the step would be refused when it runs.
void textSubscriptFindings(findings& f, const std::string& key, int64_t position, const std::string& where,
                           const Step& step, const Workflow& wf, findings& notes) {
  if (!textx::TrimSpace(step.Workflow).empty()) return;
  std::set<std::string> known;
  for (const Param& p : wf.Params) known.insert(textx::TrimSpace(p.Name));
  for (const auto& [k, v] : wf.Env) known.insert(k);
  if (auto refusal = UnfixedTextSubscript(step.Action(), known)) {
    (step.HandlesValues() ? notes : f).add("subscript_around_unfixed_value", key, position, where + ": " + *refusal);
  }
}

void stepFindings(findings& f, const Definition& def, const std::string& key, int64_t position, const Step& step,
                  std::set<std::string>& step_names, std::map<std::string, std::string>& producers, findings& notes) {
  const patterns& p = compiled();
  const std::string where = textx::Sprintf("workflow %q step %d", key, position);
  const std::string name = textx::TrimSpace(step.Name);
  const std::string action = textx::TrimSpace(step.Action());
  const std::string ref = textx::TrimSpace(step.Workflow);

  if (!name.empty() && !step_names.insert(name).second) {
    f.add("duplicate_step_name", key, position, where + textx::Sprintf(" reuses step name %q", name));
  }
  if (action.empty() && ref.empty()) {
    if (!step.Run.empty() || !step.Command.empty()) {
      f.add("step_empty_run", key, position, where + " has empty run command");
    } else {
      f.add("step_no_action", key, position, where + " must define run or workflow");
    }
  } else if (!action.empty() && !ref.empty()) {
    f.add("step_run_and_workflow", key, position, where + " has both run and workflow; only one is allowed");
  }
  if (!action.empty() && !step.With.empty()) {
    f.add("step_with_on_run", key, position,
          where + " uses 'with' on a run step; 'with' is only valid for workflow references");
  }
  policyFindings(f, key, position, where, step);
  placementFindings(f, key, position, where, step, notes);
  if (!step.Outputs.empty()) {
    if (!ref.empty()) {
      f.add("step_outputs_on_workflow", key, position,
            where + " declares outputs on a workflow step; outputs are only valid for run steps");
    }
    if (name.empty() || !matches(p.workflow_name, name)) {
      f.add("step_outputs_require_name", key, position,
            where + " must use a reference-safe step name when declaring outputs");
    } else if (auto it = producers.find(name); it != producers.end()) {
      f.add("duplicate_output_producer_name", key, position,
            where + textx::Sprintf(" reuses output-producing step name %q already declared in workflow %q", name,
                                   it->second));
    } else {
      producers[name] = key;
    }
    for (const auto& [output, path] : step.Outputs) {
      if (!matches(p.output_name, output)) {
        f.add("invalid_output_name", key, position, where + textx::Sprintf(" has invalid output name %q", output));
      }
      if (!matches(p.output_path, textx::TrimSpace(path))) {
        f.add("invalid_output_expr", key, position,
              where + textx::Sprintf(" output %q must use a JSON path like $.field", output));
      }
    }
  }
  if (!ref.empty() && def.Workflows.count(ref) == 0) {
    f.add("workflow_not_found", key, position, where + textx::Sprintf(" references unknown workflow %q", ref));
  }
}

}  // namespace

jsonx::Value EncodeValidationError(const ValidationError& e) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("code", e.Code);
  v.SetOmitEmpty("workflow", e.Workflow);
  v.SetOmitEmpty("step", jsonx::Value::Int(e.Step));
  v.AppendMember("message", e.Message);
  return v;
}

namespace {

// The variables the file itself gives every step of a workflow: its "env" entries, then the
// defaults of the parameters that "env" does not set.
Variables fileVariables(const Workflow& wf) {
  Variables vars;
  for (const auto& [name, value] : wf.Env) vars[name] = Variable{value, false};
  for (const Param& p : wf.Params) {
    if (!p.Default.empty() && vars.count(p.Name) == 0) vars[p.Name] = Variable{p.Default, false};
  }
  return vars;
}

// The values that the file itself gives every step of a workflow ("env" entries, parameter
// defaults), against the environment the steps would receive: what the guard of a run would
// refuse (GuardStepValues), whatever the steps' texts. True when it found one.
bool valueFindings(findings& f, const std::string& key, const Workflow& wf, const Variables& vars) {
  for (const auto& [name, value] : wf.Env) {
    if (!ChangesHowBashReads(name)) continue;
    f.add("workflow_value_refused", key, 0,
          textx::Sprintf("workflow %q: %s", key, ShellReadingRefusal("\"env\" entry", name)));
    return true;
  }
  std::vector<GuardedValue> values;
  for (const auto& [name, value] : wf.Env) values.push_back({name, value});
  for (const Param& p : wf.Params) {
    if (p.Default.empty() || wf.Env.count(p.Name) != 0) continue;
    values.push_back({p.Name, p.Default});
  }
  if (values.empty()) return false;
  if (auto refusal = GuardStepValues(values, buildEnvSlice(vars))) {
    f.add("workflow_value_refused", key, 0, textx::Sprintf("workflow %q: %s", key, refusal->Message()));
    return true;
  }
  return false;
}

// A step that no other finding concerns, for the checks a run makes before it starts.
struct runCandidate {
  int64_t position;
  size_t index;
  std::string where;
  const Step* step;
};

// Gives each placeholder of text that names a value the file does not give (a step's output, a
// name the run would take from a --param) a whole number, which every place accepts: what is
// left to check is what the file's own values do.
void standIns(Variables& vars, std::string_view text) {
  for (const std::string& name : placeholderNames(text)) {
    if (vars.count(name) != 0) continue;
    const char* inherited = std::getenv(name.c_str());
    if (name.find('.') == std::string::npos && inherited != nullptr && *inherited != '\0') continue;
    vars[name] = Variable{std::string(kStandIn), false};
  }
}

// The variables a run gives the steps of a workflow it starts: the values the file gives, and
// the stand-in for each parameter without a default, which the run is given when it starts.
Variables startedVariables(const Workflow& wf) {
  Variables started = fileVariables(wf);
  for (const Param& p : wf.Params) {
    if (started.count(p.Name) == 0) started[p.Name] = Variable{std::string(kStandIn), false};
  }
  return started;
}

// The name a run's record gives a step: its name, else the last segment of its step ID.
std::string recordName(const Step& step, size_t index) {
  std::string name = textx::TrimSpace(step.Name);
  if (name.empty()) {
    name = buildStepID(step, index);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(dot + 1);
  }
  return name;
}

// What a run refuses of a run step before it starts, with `vars` and the stand-ins for the
// values only a run knows. What the text reader alone refuses is a note of a step that handles
// its values, added to `notes` when given.
errs::Error runStepRefusal(const Step& step, size_t index, Variables vars, std::vector<std::string>* notes = nullptr) {
  const std::string action = step.Action();
  standIns(vars, action);
  std::vector<std::string> dropped;
  if (notes == nullptr) notes = &dropped;
  return RunStepRefusal(recordName(step, index), action, vars, step.HandlesValues() ? notes : nullptr);
}

// The variables a sub-workflow step gives the workflow it calls (its caller's, with stand-ins
// for those only a run knows, and its "with" values), or why a run cannot build them; and the
// refusal of the guard a run puts on its "with" values.
struct callValues {
  std::optional<Variables> given;
  std::optional<ValueRefusal> refused;
  errs::Error failed;
};

callValues valuesOfCall(const Step& step, Variables caller) {
  for (const auto& [k, text] : step.With) standIns(caller, text);
  auto sub = buildWorkflowStepVars(caller, step.With);
  if (!sub.ok()) return {std::nullopt, std::nullopt, sub.error()};
  std::vector<GuardedValue> values;
  for (const auto& [k, text] : step.With) values.push_back({k, sub->at(k).Value});
  std::optional<ValueRefusal> refused = GuardStepValues(values, buildEnvSlice(*sub));
  return {std::move(sub).value(), std::move(refused), {}};
}

constexpr const char* kCallRefused = " passes values with which a run refuses the workflow it calls: ";

// What a run refuses in the workflow `ref` when a step calls it with `given` and does not refuse
// with that workflow's own values, which its own findings cover: a required parameter left
// without a value, or a step of it, or of a workflow it calls in turn, that these values stop.
// None when every step would start. A missing workflow and a cycle have findings of their own;
// `chain` holds the workflows being called, `checked` the calls already found to start.
std::optional<std::string> callRefusal(const Definition& def, const std::string& ref, const Variables& given,
                                       std::vector<std::string>& chain, std::set<std::string>& checked,
                                       ContextGate& gate) {
  auto target = def.Workflows.find(ref);
  if (target == def.Workflows.end() || std::find(chain.begin(), chain.end(), ref) != chain.end()) return std::nullopt;
  std::string call = ref;
  for (const auto& [name, v] : given) call += "\n" + name + "=" + v.Value;
  if (checked.count(call) != 0) return std::nullopt;
  const Workflow& wf = target->second;
  auto prepared = prepareWorkflowVars(given, wf);
  if (!prepared.ok()) return textx::Sprintf("workflow %q: %s", ref, prepared.error().Message());
  const Variables own = startedVariables(wf);
  chain.push_back(ref);
  std::optional<std::string> refusal;
  for (const auto& [hook, list] : wf.StepLists()) {
    for (size_t i = 0; i < list->size() && !refusal; ++i) {
      if (gate.stop()) break;
      const Step& step = (*list)[i];
      const std::string where =
          textx::Sprintf("workflow %q %sstep %d", ref, *hook == '\0' ? std::string() : std::string(hook) + " ", i + 1);
      if (const std::string called = textx::TrimSpace(step.Workflow); !called.empty()) {
        callValues values = valuesOfCall(step, *prepared);
        if (values.failed || values.refused) {
          // What the workflow's own values are refused for is its own findings'.
          const callValues alone = valuesOfCall(step, own);
          if (values.failed && !alone.failed) {
            refusal = where + ": " + values.failed.Message();
          } else if (values.refused && !alone.refused) {
            refusal = where + " passes a value that a run refuses: " + values.refused->Message();
          }
        } else if (values.given) {
          if (auto nested = callRefusal(def, called, *values.given, chain, checked, gate)) {
            refusal = where + kCallRefused + *nested;
          }
        }
        continue;
      }
      if (textx::TrimSpace(step.Action()).empty()) continue;
      if (errs::Error err = runStepRefusal(step, i, *prepared); err && !runStepRefusal(step, i, own)) {
        refusal = where + ": " + err.Message();
      }
    }
  }
  chain.pop_back();
  if (!refusal) checked.insert(std::move(call));
  return refusal;
}

// What a run refuses before a step starts, with the values the file gives and this process's
// environment under them (RunStepRefusal), the "with" values a sub-workflow step passes on, and
// what those values make a run refuse in the workflow it calls.
void runFindings(findings& f, const Definition& def, const std::string& key, const Workflow& wf,
                 const std::vector<runCandidate>& candidates, ContextGate& gate) {
  const Variables started = startedVariables(wf);
  std::set<std::string> checked;
  for (const runCandidate& c : candidates) {
    if (gate.stop()) return;
    const Step& step = *c.step;
    if (const std::string ref = textx::TrimSpace(step.Workflow); !ref.empty()) {
      callValues values = valuesOfCall(step, started);
      if (values.failed) {
        f.add("step_value_refused", key, c.position, c.where + ": " + values.failed.Message());
      } else if (values.refused) {
        f.add("step_value_refused", key, c.position,
              c.where +
                  " passes a value that a run refuses before the steps it calls start: " + values.refused->Message());
      } else if (values.given) {
        std::vector<std::string> chain{key};
        if (auto refusal = callRefusal(def, ref, *values.given, chain, checked, gate)) {
          f.add("step_value_refused", key, c.position, c.where + kCallRefused + *refusal);
        }
      }
      continue;
    }
    if (textx::TrimSpace(step.Action()).empty()) continue;
    if (errs::Error err = runStepRefusal(step, c.index, started)) {
      f.add("step_value_refused", key, c.position,
            c.where + " is refused by a run with the values the file gives: " + err.Message());
    }
  }
}

std::vector<ValidationError> validate(const Definition& def, ContextGate& gate) {
  std::vector<ValidationError> out;
  findings f(&out);
  // The notes of steps that handle their values are warnings (validationWarnings), no errors.
  std::vector<ValidationError> noted;
  findings notes(&noted);
  if (def.Workflows.empty()) {
    f.add("no_workflows", "", 0, "workflow file must define at least one workflow");
    return out;
  }
  const patterns& p = compiled();
  // Output-producing step names are shared by the whole file: each maps to the first
  // workflow that declared it.
  std::map<std::string, std::string> producers;
  for (const auto& [key, wf] : def.Workflows) {
    if (!matches(p.workflow_name, textx::TrimSpace(key))) {
      f.add("invalid_workflow_name", key, 0,
            textx::Sprintf(
                "workflow name %q must start with a letter and contain only letters, digits, hyphens, or underscores",
                key));
    }
    const std::vector<Step>& steps = wf.MainSteps();
    if (steps.empty()) {
      f.add("empty_steps", key, 0, textx::Sprintf("workflow %q must have at least one step", key));
      continue;
    }
    std::vector<runCandidate> candidates;
    std::set<std::string> step_names;
    for (size_t i = 0; i < steps.size(); ++i) {
      const size_t before = out.size();
      const std::string where = textx::Sprintf("workflow %q step %d", key, static_cast<int64_t>(i + 1));
      if (gate.stop()) return out;
      stepFindings(f, def, key, static_cast<int64_t>(i + 1), steps[i], step_names, producers, notes);
      textSubscriptFindings(f, key, static_cast<int64_t>(i + 1), where, steps[i], wf, notes);
      if (out.size() == before) candidates.push_back({static_cast<int64_t>(i + 1), i, where, &steps[i]});
    }
    std::set<std::string> param_names;
    for (size_t j = 0; j < wf.Params.size(); ++j) {
      const std::string name = textx::TrimSpace(wf.Params[j].Name);
      if (name.empty()) {
        f.add("empty_param_name", key, 0,
              textx::Sprintf("workflow %q param %d must not have an empty name", key, j + 1));
      } else if (!param_names.insert(name).second) {
        f.add("duplicate_param_name", key, 0,
              textx::Sprintf("workflow %q param %d reuses param name %q", key, j + 1, name));
      }
    }
    const Variables vars = fileVariables(wf);
    const bool values_refused = valueFindings(f, key, wf, vars);
    for (const auto& [hook, list] : wf.StepLists()) {
      if (*hook == '\0') continue;
      for (size_t i = 0; i < list->size(); ++i) {
        const size_t before = out.size();
        if (gate.stop()) return out;
        const auto position = static_cast<int64_t>(i + 1);
        const std::string where = textx::Sprintf("workflow %q %s step %d", key, hook, position);
        policyFindings(f, key, position, where, (*list)[i]);
        placementFindings(f, key, position, where, (*list)[i], notes);
        textSubscriptFindings(f, key, position, where, (*list)[i], wf, notes);
        if (out.size() == before) candidates.push_back({position, i, where, &(*list)[i]});
      }
    }
    // A value the guard refuses stops every step already; the run's other checks need the
    // steps' texts and the values together.
    if (!values_refused) runFindings(f, def, key, wf, candidates, gate);
  }
  if (gate.stop()) return out;
  if (auto cycle = detectCycles(def)) out.push_back(std::move(*cycle));
  return out;
}

// The notes of the steps that handle their values themselves ("value_checks": "guard"): what
// the text reader finds, or else what a run would note with the values the file gives, as
// validate would have reported it.
void valueNotes(findings& notes, const std::string& key, const Workflow& wf, ContextGate& gate) {
  const Variables started = startedVariables(wf);
  for (const auto& [hook, list] : wf.StepLists()) {
    for (size_t i = 0; i < list->size(); ++i) {
      const Step& step = (*list)[i];
      if (!step.HandlesValues() || !textx::TrimSpace(step.Workflow).empty() || textx::TrimSpace(step.Action()).empty()) {
        continue;
      }
      if (gate.stop()) return;
      const auto position = static_cast<int64_t>(i + 1);
      const std::string where = *hook == '\0' ? textx::Sprintf("workflow %q step %d", key, position)
                                               : textx::Sprintf("workflow %q %s step %d", key, hook, position);
      std::vector<ValidationError> errors, found;
      findings drop(&errors), here(&found);
      placementFindings(drop, key, position, where, step, here);
      textSubscriptFindings(drop, key, position, where, step, wf, here);
      if (found.empty() && errors.empty()) {
        std::vector<std::string> texts;
        (void)runStepRefusal(step, i, started, &texts);
        for (const std::string& t : texts) here.add("step_value_note", key, position, where + " runs with a note: " + t);
      }
      for (ValidationError& e : found) notes.add(std::move(e.Code), e.Workflow, e.Step, std::move(e.Message));
    }
  }
}

std::vector<ValidationError> validationWarnings(const Definition& def, ContextGate& gate) {
  std::vector<ValidationError> out;
  findings notes(&out);
  for (const auto& [key, wf] : def.Workflows) {
    valueNotes(notes, key, wf, gate);
    // Each path within the workflow, with the step that has it first.
    std::map<std::string, std::string> first;
    for (const auto& [hook, list] : wf.StepLists()) {
      const std::string prefix = *hook == '\0' ? key : key + "." + hook;
      for (size_t i = 0; i < list->size(); ++i) {
        if (gate.stop()) return out;
        const std::string path = prefix + "." + buildStepID((*list)[i], i);
        const std::string step =
            (*hook == '\0' ? std::string() : std::string(hook) + " ") + "step " + std::to_string(i + 1);
        auto [it, added] = first.emplace(path, step);
        if (added) continue;
        out.push_back({"shared_step_path", key, static_cast<int64_t>(i + 1),
                       textx::Sprintf("workflow %q %s shares the step path %s with %s; a resume tells them apart only "
                                      "by the order in which they run",
                                      key, step, path, it->second)});
      }
    }
  }
  return out;
}

using validationPass = std::vector<ValidationError> (*)(const Definition&, ContextGate&);

// A pass that asks c before each step it examines, and fails with c's failure once it ended.
errs::Result<std::vector<ValidationError>> gatedPass(const ctx::Context& c, const Definition& def,
                                                     validationPass pass) {
  ContextGate gate(&c);
  std::vector<ValidationError> out = pass(def, gate);
  if (gate.Err()) return gate.Err();
  return out;
}

std::vector<ValidationError> ungatedPass(const Definition& def, validationPass pass) {
  ContextGate gate(nullptr);
  return pass(def, gate);
}

}  // namespace

std::vector<ValidationError> Validate(const Definition& def) { return ungatedPass(def, validate); }

errs::Result<std::vector<ValidationError>> Validate(const ctx::Context& c, const Definition& def) {
  return gatedPass(c, def, validate);
}

std::vector<ValidationError> ValidationWarnings(const Definition& def) { return ungatedPass(def, validationWarnings); }

errs::Result<std::vector<ValidationError>> ValidationWarnings(const ctx::Context& c, const Definition& def) {
  return gatedPass(c, def, validationWarnings);
}

std::string cyclicReferenceMessage(const std::vector<std::string>& stack, const std::string& ref) {
  std::vector<std::string> cycle(std::find(stack.begin(), stack.end(), ref), stack.end());
  cycle.push_back(ref);
  return "cyclic workflow reference: " + textx::Join(cycle, " -> ");
}

std::optional<ValidationError> detectCycles(const Definition& def) {
  enum Mark { kUnvisited, kInProgress, kDone };
  std::map<std::string, Mark> marks;
  std::vector<std::string> stack;
  std::function<std::optional<ValidationError>(const std::string&)> visit =
      [&](const std::string& name) -> std::optional<ValidationError> {
    marks[name] = kInProgress;
    stack.push_back(name);
    if (auto it = def.Workflows.find(name); it != def.Workflows.end()) {
      for (const Step& step : it->second.MainSteps()) {
        const std::string ref = textx::TrimSpace(step.Workflow);
        if (ref.empty()) continue;
        const Mark mark = marks.count(ref) != 0 ? marks[ref] : kUnvisited;
        if (mark == kUnvisited) {
          if (auto found = visit(ref)) return found;
        } else if (mark == kInProgress) {
          return ValidationError{"cyclic_reference", name, 0, cyclicReferenceMessage(stack, ref)};
        }
      }
    }
    stack.pop_back();
    marks[name] = kDone;
    return std::nullopt;
  };
  for (const auto& [key, wf] : def.Workflows) {
    if (marks.count(key) != 0) continue;
    if (auto found = visit(key)) return found;
  }
  return std::nullopt;
}

}  // namespace vantor::workflow
