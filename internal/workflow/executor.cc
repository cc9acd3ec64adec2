#include "internal/workflow/executor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/localexec/localexec.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/workflow/guard.h"
#include "internal/workflow/resume.h"
#include "internal/workflow/secrets.h"
#include "internal/workflow/shellwords.h"
#include "internal/workflow/validate.h"
#include "internal/workflow/vars.h"

namespace vantor::workflow {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct WorkflowRun {
  Variables vars;
  errs::Error err;
};

// A failure whose text is shown masked; Is and As still reach its causes.
class maskedTextError : public errs::ErrorNode {
 public:
  maskedTextError(std::string text, errs::Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  errs::Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  errs::Error cause_;
};

class executor {
 public:
  executor(const ctx::Context& c, const Definition& def, bool dry_run, iox::WriterPtr progress, std::string state_path)
      : c_(c), def_(def), dry_run_(dry_run), progress_(std::move(progress)), saver_(std::move(state_path)) {}

  ExecutionResult result;
  const SteadyClock::time_point start = SteadyClock::now();
  // The run failed where no step's record shows it (Execution::OutsideSteps).
  bool outside_steps = false;

  // The resume checks on the saved state, in order; on success the two resume tables are filled.
  errs::Error loadResume(const errs::Result<std::optional<ExecutionResult>>& state, const std::string& state_path,
                         const std::string& name);
  // `refused` names a parameter whose value no step of the workflow may receive ("" for none).
  WorkflowRun executeWorkflow(const Variables& given, const std::string& prefix, const std::string& key,
                              const Workflow& wf, const std::string& refused);
  // Saves the run's final state.
  errs::Error finish() { return saver_.Finish(c_, result, std::exchange(changed_, kUnchanged)); }
  // Whether the run has saved, or tried to save, anything: until then the files are as it
  // found them.
  bool touchedState() const { return touched_; }
  // A resumed run's records, with those of the run it resumed that it did not reach placed
  // where their steps are, the completed ones as carried forward: the state saved at its end
  // holds every step completed before.
  void keepEarlier();
  // The one place where the values masked in the run's records are gathered before its first
  // step: the tool's own credentials that the context carries, the values of this process's
  // environment that every step receives under names that say they hold secrets, and those
  // that the run's parameters and its workflows' "env" entries and defaults set under such
  // names.
  void initSecrets(const std::string& name, const Variables& given) {
    addSecrets(RunSecretsFrom(c_));
    addSecrets(SecretEnvironmentValues());
    addSecrets(definedSecretValues(def_, name, given));
  }
  // Masks every record of the run with every secret the run has met, those it met only after
  // a record was made included (a "with" value or an output named as a secret), and those
  // carried forward from the run it resumed.
  void maskRecords();
  // The run's failure with its text masked; its causes stay as they are.
  errs::Error maskedError(const errs::Error& err) const;

 private:
  errs::Error executeStepList(const std::string& key, const std::vector<Step>& steps, Variables& vars,
                              const std::string& prefix);
  errs::Error executeStep(const std::string& key, Variables& vars, const std::string& path, const Step& step);
  errs::Error executeSubWorkflow(StepResult rec, Variables& vars, const std::string& ref, const Step& step);
  // `saved` is the record of the same step in the resumed run, or null.
  errs::Error executeRunStep(StepResult rec, Variables& vars, const Step& step, const StepResult* saved);
  // `env`: the step's environment (stepEnvironment).
  void runAttempts(StepResult& rec, const std::vector<std::string>& env, const ShellStep& command,
                   const StepPolicy& policy, const StepResult* saved);
  // The key that the record of the step about to run at `path` gets ("" when the run resumes
  // nothing), and the record that the resumed run holds under it, or null.
  std::string savedKey(const std::string& path);
  const StepResult* savedRecord(const std::string& key) const;
  // Carries forward a step completed in the resumed run: its record, marked resumed, and its
  // outputs, which later steps see.
  // `call`: a sub-workflow step, whose call's records come with it.
  void carry(const StepResult& saved, bool call, const std::string& path, const std::string& key,
             const std::string& name, Variables& vars);
  // The step's environment: the variables, then the values of its placeholders under names of
  // their own. A variable that no entry can hold is left out when the step's text does not
  // name it, with one warning in the run.
  std::vector<std::string> stepEnvironment(const Variables& vars, const std::string& action, const ShellStep& command);
  // Adds the secret values a step may print: those of its placeholders and of the variables it
  // receives that are secrets (Variable::Secret) or named as secrets. maskSecrets masks them in
  // a record's command, output, outputs and errors, and says whether that changed the record.
  void learnSecrets(const Variables& vars, const ShellStep& command);
  // Adds the values of a record's outputs whose variables ("<step>.<key>", which every later
  // step receives) are named as secrets, but those saved masked.
  void learnSecretOutputs(const StepResult& rec);
  void addSecrets(std::vector<std::string> values);
  bool maskSecrets(StepResult& rec) const;
  std::string masked(std::string text) const;
  // Records a step that failed before its command ran: exit code 1, the failure as its stderr.
  errs::Error recordFailure(StepResult rec, const errs::Error& err);
  // Saves the records so far as the state, with `running` (when given) last: the state on disk
  // is never behind the steps that ran, whatever ends the process. Nothing in a dry run.
  errs::Error checkpoint(const StepResult* running);
  void progress(const std::string& line) const { (void)progress_->Write(masked(line)); }

  ctx::Context c_;
  const Definition& def_;
  bool dry_run_;
  iox::WriterPtr progress_;
  StateSaver saver_;
  // The first record changed since the last save, other than by being added.
  static constexpr size_t kUnchanged = SIZE_MAX;
  size_t changed_ = kUnchanged;
  // The records of the resumed run, in order, and their indexes by step key (StepKeys); those
  // that completed carry forward.
  std::vector<StepResult> base_;
  std::vector<std::string> base_keys_;
  std::map<std::string, size_t> saved_;
  // The sub-workflow calls done as a whole in the resumed run (ResumePlan::DoneCalls).
  std::set<std::string> done_calls_;
  // The outputs saved masked by the resumed run: variable -> the step that made it.
  std::map<std::string, MaskedOutput> masked_by_;
  bool touched_ = false;
  // The keys of this run's records, taken up to record `keyed_`.
  StepKeys keys_;
  size_t keyed_ = 0;
  // The workflows being run, outermost first, and for each the parameter refused to its steps.
  std::vector<std::string> chain_;
  std::vector<std::string> refused_;
  // The variables too big for any environment entry, already warned about.
  std::set<std::string> oversized_;
  // Every secret value seen in the run, longest first; first those the context carries.
  std::vector<std::string> secrets_;
};

std::string lastSegment(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Sets a step's outputs as variables: those its record saved masked (`masked`) hold no real
// value and are marked so.
void setOutputs(Variables& vars, const std::string& step_name, const std::map<std::string, std::string>& outputs,
                const std::vector<std::string>& masked = {}) {
  const std::string prefix = sanitizePathSegment(step_name);
  for (const auto& [k, v] : outputs) {
    vars[prefix + "." + k] = Variable{v, false, std::find(masked.begin(), masked.end(), k) != masked.end()};
  }
}

constexpr const char* kInterruptedText = "the run ended while the step ran; its outcome is unknown";

// Put before a step's command: the shell waits for one line on its input, which comes once
// the step's process group is recorded in the state, and its input is then empty. So no
// command of a step runs before its group is on record; should this process end first, the
// shell reads the end of its input and stops without running the command. On the first line
// of the command, so that line numbers in the shell's messages stay those of the command.
constexpr std::string_view kStartGate = "read -r _ || exit 125; exec </dev/null; ";

std::string attemptStatus(std::string_view reason) {
  return std::string(reason == "timeout" || reason == "canceled" ? reason : "error");
}

int64_t sinceMillis(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// What a step can write instead of a value refused in arithmetic: a whole number, and where
// the expression is a subscript, a key of an array declared -A.
std::string arithmeticWayOut(const PlacementError& p, std::string_view number) {
  std::string out = textx::Sprintf("; give it %s", number);
  bool subscript = false;
  for (size_t i = 1; i < p.Expression.size() && !subscript; ++i) {
    subscript = p.Expression[i] == '[' && isNameByte(p.Expression[i - 1]);
  }
  if (subscript) {
    out += ", or, when it is an array's key, declare the array with declare -A before this use";
  }
  return out;
}

// [[ -v NAME[KEY] ]] in the refused expression: an element's presence is tested without
// arithmetic as ${NAME[KEY]+x}, which reads the key once.
std::string elementTestWayOut(const PlacementError& p) {
  const std::string& e = p.Expression;
  const size_t v = e.find("-v ");
  if (v == std::string::npos) return "";
  size_t at = e.find_first_not_of(' ', v + 3);
  const size_t open = at == std::string::npos ? at : e.find('[', at);
  if (open == std::string::npos || !isShellName(std::string_view(e).substr(at, open - at))) return "";
  int depth = 0;
  size_t close = open;
  for (; close < e.size(); ++close) {
    if (e[close] == '[') ++depth;
    if (e[close] == ']' && --depth == 0) break;
  }
  if (close >= e.size()) return "";
  return textx::Sprintf("; to test whether the element is set, write [[ -n ${%s+x} ]] in place of [[ -v %s ]]",
                        e.substr(at, close + 1 - at), e.substr(at, close + 1 - at));
}

// The field that leaves the values of a step to the step itself.
constexpr std::string_view kValueChecksAdvice =
    "; or, where the step checks the value itself, declare \"value_checks\": \"guard\" on the step";

// Why a value is refused for where its placeholder stands, and what the step can write instead.
std::string placementRefusal(const PlacementError& p) {
  if (errs::Is(p.Cause, ErrQuotedHeredoc)) {
    return textx::Sprintf("%s; %s", ErrQuotedHeredoc.Message(), quotedHeredocAdvice(p.Name));
  }
  if (errs::Is(p.Cause, ErrUnsureHeredoc)) {
    return textx::Sprintf(
        "the placeholder of %s stands in a here-document opened inside $( ) or backquotes that end "
        "on its line, or after a line that a backslash-newline joins into its delimiter, where a shell may read its "
        "lines as commands; end the substitution on a line after the delimiter, or read $%s from the environment",
        p.Name, p.Name);
  }
  if (errs::Is(p.Cause, ErrAnsiEscape)) {
    return textx::Sprintf(
        "the placeholder of %s stands inside a $'...' string that holds an escape, which bash "
        "decodes and dash does not, so the shells would print different text; put the value in double quotes outside "
        "that string (\"$%s\")",
        p.Name, p.Name);
  }
  if (errs::Is(p.Cause, ErrSubscriptValue)) {
    return textx::Sprintf(
        "value of %s stands inside a subscript, where it may hold only letters, digits and _ . : / @ "
        "%% + , -; as the key of an array declared with declare -A, write $%s there in place of the placeholder "
        "(a[$%s]=..., ${a[$%s]}, %s)",
        p.Name, p.Name, p.Name, p.Name, keyRewrite("a", p.Name, false));
  }
  if (errs::Is(p.Cause, ErrKeyValue)) {
    const std::string where = p.Expression.empty() ? std::string() : textx::Sprintf(" (in %q)", p.Expression);
    const std::string via = p.Through.empty() || p.Through == p.Name || !isShellName(p.Through)
                                ? std::string()
                                : textx::Sprintf(" through %s", p.Through);
    if (p.Printed) {
      return textx::Sprintf(
          "value of %s reaches%s a key that printf puts inside %s[...]%s, which printf's %%d evaluates as "
          "arithmetic in some shells, expanding the key again, so it may hold only letters, digits and _ . : / @ "
          "%% + , -; %s",
          p.Name, via, p.Array, where, keyWayOut(p.Array, p.Through, true));
    }
    return textx::Sprintf(
        "value of %s reaches%s the key of the associative array %s inside shell arithmetic%s, which bash up to 5.1 "
        "(and later ones with BASH_COMPAT at 51 or below), zsh and mksh expand again, so it may hold only letters, "
        "digits and _ . : / @ %% + , -; %s%s",
        p.Name, via, p.Array, where, keyWayOut(p.Array, p.Through, false), elementTestWayOut(p));
  }
  if (errs::Is(p.Cause, ErrSubscriptExpansion) && !p.Subscript.empty()) {
    ValueRefusal shown;
    shown.Chain = {p.Name};
    shown.Subscript = p.Subscript;
    return shown.Message();
  }
  if (errs::Is(p.Cause, ErrSubscriptExpansion)) {
    return textx::Sprintf("value of %s holds a subscript with an expansion, which shell arithmetic would run", p.Name);
  }
  if (errs::Is(p.Cause, ErrNamesVariable)) {
    return textx::Sprintf("%s; write the variable's name in the step's text and pass the value as data (\"$%s\")",
                          ErrNamesVariable.Message(), p.Name);
  }
  if (errs::Is(p.Cause, ErrSplitValue)) {
    return textx::Sprintf("value of %s is split into shell arithmetic and %s%s%s%s", p.Name,
                          "may hold no letter, _, [, ], $ or backquote there", arithmeticRoad(p),
                          arithmeticWayOut(p, "numbers only"), kValueChecksAdvice);
  }
  if (errs::Is(p.Cause, ErrLeadingZero)) {
    return textx::Sprintf(
        "value of %s is written with a leading zero, which bash reads as an octal number%s; write "
        "it without leading zeros, or, when it has no sign, read it as a decimal number with 10# before it (10#$%s)",
        p.Name, arithmeticRoad(p), p.Through.empty() ? p.Name : p.Through);
  }
  if (errs::Is(p.Cause, ErrNotDigits)) {
    return textx::Sprintf(
        "value of %s is not made of digits, which alone may follow a base prefix such as 10#%s; "
        "give it digits only",
        p.Name, arithmeticRoad(p));
  }
  if (errs::Is(p.Cause, ErrNotWholeNumber) && !p.Array.empty()) {
    return textx::Sprintf(
        "value of %s stands inside a subscript of %s in shell arithmetic, where only a whole number is accepted; as "
        "the key of an array declared with declare -A, read $%s there in place of the placeholder, and count with "
        "%s[$%s]=$(( ${%s[$%s]:-0} + 1 ))",
        p.Name, p.Array, p.Name, p.Array, p.Name, p.Array, p.Name);
  }
  if (errs::Is(p.Cause, ErrNotWholeNumber)) {
    return textx::Sprintf("value of %s is not a whole number; a value inside shell arithmetic must be one%s%s%s",
                          p.Name, arithmeticRoad(p), arithmeticWayOut(p, "a whole number"), elementTestWayOut(p));
  }
  return textx::Sprintf(
      "the placeholder of %s follows a $, where its value would name a shell variable; write the "
      "variable's name in the step's text (\"$%s\")",
      p.Name, p.Name);
}

// What the text reader refused in a step that handles its values itself, as its notes say it.
std::vector<std::string> noteTexts(const std::vector<errs::Error>& notes) {
  std::vector<std::string> out;
  out.reserve(notes.size());
  for (const errs::Error& n : notes) {
    const auto* placement = errs::As<PlacementError>(n);
    out.push_back(placement != nullptr ? placementRefusal(*placement) : n.Message());
  }
  return out;
}

// A value refused for where its placeholder stands; the step does not run.
errs::Error placementFailure(const std::string& step, const PlacementError& p) {
  return errs::Errorf("workflow step %q: %s", step, placementRefusal(p));
}

// Every parameter reaches a step's environment under its own name, whether a placeholder uses
// it or not, so each value obeys the rule that holds wherever a placeholder stands: nothing
// that bash arithmetic on the variable would run. The first parameter that breaks it, or "".
template <class Names>
std::string refusedParameter(const Names& names, const Variables& values) {
  for (const auto& entry : names) {
    const std::string& name = entry.first;
    if (auto it = values.find(name); it != values.end() && holdsSubscriptExpansion(it->second.Value)) return name;
  }
  return "";
}

// The workflow values a step receives: the run's variables but those saved masked (which it
// does not receive), then the values of its placeholders under their variables' names.
std::vector<GuardedValue> guardedValues(const Variables& vars, const ShellStep& command) {
  std::vector<GuardedValue> out;
  for (const auto& [name, v] : vars) {
    if (!v.Masked) out.push_back({name, v.Value});
  }
  for (size_t i = 0; i < command.Env.size() && i < command.EnvSources.size(); ++i) {
    const std::string& entry = command.Env[i];
    out.push_back({command.EnvSources[i], entry.substr(entry.find('=') + 1)});
  }
  return out;
}

// The guard on the values a prepared step would receive, against its environment `env`.
errs::Error guardFailure(const std::string& step, const Variables& vars, const ShellStep& command,
                         const std::vector<std::string>& env, const std::vector<std::string>& secrets) {
  if (auto refusal = GuardStepValues(guardedValues(vars, command), env, secrets)) {
    return errs::Errorf("workflow step %q: %s", step, refusal->Message());
  }
  return {};
}

// Whether text holds name as a whole: not inside a longer name.
bool namesVariable(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !isNameByte(text[at - 1])) && (end == text.size() || !isNameByte(text[end]))) return true;
  }
  return false;
}

// The first step of the saved run that began and never ended (its run was ended without
// warning) and of whose own process group a process still lives, or nullptr.
const StepResult* interruptedStepStillRunning(const ExecutionResult& saved) {
  for (const StepResult& s : saved.Steps) {
    if (s.FailureReason != kInterruptedReason || s.ProcessGroup <= 0) continue;
    if (localexec::ProcessGroupLives(static_cast<int>(s.ProcessGroup), s.ProcessStart)) return &s;
  }
  return nullptr;
}

// Why a step's shell could not be started.
std::string startFailureMessage(const std::string& step, const errs::Error& cause) {
  if (const auto* big = errs::As<localexec::ArgumentsTooLongError>(cause)) {
    if (!big->Variable.empty()) {
      return textx::Sprintf(
          "workflow step %q: cannot start: variable %s holds %d bytes, more than one environment entry may hold (%d)",
          step, big->Variable, big->Size, big->Limit);
    }
    if (big->Argument > 0) {
      return textx::Sprintf(
          "workflow step %q: cannot start: its command holds %d bytes, more than one argument may hold (%d)", step,
          big->Size, big->Limit);
    }
    return textx::Sprintf(
        "workflow step %q: cannot start: its environment and command hold %d bytes together, more than the system "
        "accepts (%s)",
        step, big->Total, errs::Errno(E2BIG).Message());
  }
  return textx::Sprintf("workflow step %q: cannot start: %s", step, cause.Message());
}

// The record that stands for a step while its command runs: should the process end without
// a chance to record the outcome, a resume finds the step failed, with the attempt under way
// among its attempts when a policy is in force.
StepResult runningRecord(const StepResult& rec, const StepPolicy& policy, int64_t invocation, int64_t attempt) {
  StepResult r = rec;
  r.Status = "error";
  r.FailureReason = kInterruptedReason;
  r.ExitCode = -1;
  r.Stdout.clear();
  r.StdoutTruncated = false;
  r.Stderr = kInterruptedText;
  r.StderrTruncated = false;
  r.NotStarted = true;
  if (policy.InForce) {
    r.Attempts.push_back(
        {invocation, attempt, attemptStatus(kInterruptedReason), -1, 0, kInterruptedReason, kInterruptedText});
  }
  return r;
}

errs::Error executor::checkpoint(const StepResult* running) {
  if (dry_run_) return {};
  touched_ = true;
  result.ElapsedTime = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - start).count();
  return saver_.Save(result, running, std::exchange(changed_, kUnchanged));
}

errs::Error executor::loadResume(const errs::Result<std::optional<ExecutionResult>>& state,
                                 const std::string& state_path, const std::string& name) {
  if (!state.ok()) return errs::Errorf("load workflow resume state: %w", state.error());
  if (!*state) return errs::Errorf("no saved workflow state exists at %s", state_path);
  const ExecutionResult& saved = **state;
  if (saved.Workflow != name) return errs::Errorf("saved workflow state is for %q, not %q", saved.Workflow, name);
  if (saved.DefinitionFingerprint.empty()) {
    return errs::New("workflow resume state has no definition fingerprint; start a new run");
  }
  if (saved.DefinitionFingerprint != result.DefinitionFingerprint) {
    return errs::New("workflow definition changed since the saved run; start a new run");
  }
  if (!saved.ResumeBlockedReason.empty()) {
    return errs::Errorf("workflow cannot be resumed safely: %s%s", saved.ResumeBlockedReason,
                        resumeBlockedAdvice(saved.ResumeBlockedReason));
  }
  const ResumePlan plan = planResume(def_, name, saved.Steps);
  if (!plan.Refusal.empty()) return errs::Errorf("workflow cannot be resumed safely: %s", plan.Refusal);
  done_calls_ = plan.DoneCalls;
  masked_by_ = plan.MaskedBy;
  base_ = saved.Steps;
  StepKeys keys;
  for (size_t i = 0; i < base_.size(); ++i) {
    base_keys_.push_back(keys.Add(base_[i]));
    saved_[base_keys_.back()] = i;
  }
  saver_.Resume(saved.Steps);
  return {};
}

void executor::keepEarlier() {
  std::vector<const StepResult*> run;
  run.reserve(result.Steps.size());
  for (const StepResult& s : result.Steps) run.push_back(&s);
  const std::vector<const StepResult*> all = withEarlier(base_, run);
  if (all.size() == run.size()) return;
  size_t first = 0;
  while (first < run.size() && all[first] == run[first]) ++first;
  std::vector<StepResult> steps;
  steps.reserve(all.size());
  size_t own = 0;
  for (const StepResult* s : all) {
    steps.push_back(*s);
    // The run's records keep their order; the others are earlier ones.
    if (own < run.size() && s == run[own]) {
      ++own;
    } else if (completedRecord(steps.back())) {
      steps.back().Resumed = true;
    }
  }
  result.Steps = std::move(steps);
  changed_ = std::min(changed_, first);
}

WorkflowRun executor::executeWorkflow(const Variables& given, const std::string& prefix, const std::string& key,
                                      const Workflow& wf, const std::string& refused) {
  chain_.push_back(key);
  refused_.push_back(refused);
  struct popChain {
    std::vector<std::string>& chain;
    std::vector<std::string>& refused;
    ~popChain() {
      chain.pop_back();
      refused.pop_back();
    }
  } pop{chain_, refused_};

  auto prepared = prepareWorkflowVars(given, wf);
  if (!prepared.ok()) {
    // The record of the step that called a sub-workflow shows it; nothing shows it before the
    // first step of the run.
    if (chain_.size() == 1) outside_steps = true;
    return {{}, prepared.error()};
  }
  Variables vars = std::move(prepared).value();
  if (auto err = executeStepList(key, wf.BeforeAll, vars, prefix + ".before_all")) {
    (void)executeStepList(key, wf.OnError, vars, prefix + ".on_error");
    (void)executeStepList(key, wf.AfterAll, vars, prefix + ".after_all");
    return {std::move(vars), err};
  }
  errs::Error steps_err = executeStepList(key, wf.MainSteps(), vars, prefix);
  if (steps_err) (void)executeStepList(key, wf.OnError, vars, prefix + ".on_error");
  errs::Error after_err = executeStepList(key, wf.AfterAll, vars, prefix + ".after_all");
  return {std::move(vars), steps_err ? steps_err : after_err};
}

errs::Error executor::executeStepList(const std::string& key, const std::vector<Step>& steps, Variables& vars,
                                      const std::string& prefix) {
  errs::Error remembered;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    errs::Error err = executeStep(key, vars, prefix + "." + buildStepID(step, i), step);
    if (!err) continue;
    if (step.ContinueOn != "error") return err;
    if (!remembered) remembered = err;
  }
  return remembered;
}

errs::Error executor::executeStep(const std::string& key, Variables& vars, const std::string& path, const Step& step) {
  StepResult rec;
  rec.Path = path;
  rec.Workflow = key;
  rec.Name = textx::TrimSpace(step.Name);
  if (rec.Name.empty()) rec.Name = lastSegment(path);

  const std::string ref = textx::TrimSpace(step.Workflow);
  const std::string step_key = savedKey(path);
  const StepResult* saved = savedRecord(step_key);
  // Completed in the resumed run: done, whatever its condition says now. A call that completed
  // with every step of it is not entered again; one that completed with steps its conditions
  // skipped is entered when its condition holds (those steps may run now), else it stays done.
  const bool completed = saved != nullptr && completedRecord(*saved);
  if (completed && (ref.empty() || done_calls_.count(step_key) != 0)) {
    carry(*saved, !ref.empty(), path, key, rec.Name, vars);
    return {};
  }
  // An output that the resumed run saved masked has no real value here: no step receives it.
  // The plan refuses such a resume before any step; this holds should a step still meet one.
  auto maskedFailure = [&](const std::string& name) {
    auto made = masked_by_.find(name);
    return recordFailure(
        std::move(rec),
        errs::Errorf("%s; no step receives it in a resumed run",
                     maskedOutputText(name, made != masked_by_.end() ? made->second : MaskedOutput{"?", false})));
  };
  auto isMasked = [&](const std::string& n) {
    auto it = vars.find(n);
    return it != vars.end() && it->second.Masked;
  };
  if (!masked_by_.empty()) {
    if (auto name = maskedRead(step, isMasked)) return maskedFailure(*name);
  }

  if (std::string cond = textx::TrimSpace(step.Predicate()); !cond.empty()) {
    std::string value;
    if (auto it = vars.find(cond); it != vars.end()) {
      value = it->second.Value;
    } else if (const char* env = std::getenv(cond.c_str()); env != nullptr) {
      value = env;
    }
    if (!isTruthy(value)) {
      if (completed) {
        carry(*saved, true, path, key, rec.Name, vars);
        return {};
      }
      rec.Skipped = true;
      result.Steps.push_back(std::move(rec));
      return {};
    }
  }

  if (!ref.empty()) return executeSubWorkflow(std::move(rec), vars, ref, step);
  // Every variable reaches the step's environment.
  if (!masked_by_.empty()) {
    auto it = std::find_if(vars.begin(), vars.end(), [](const auto& v) { return v.second.Masked; });
    if (it != vars.end()) return maskedFailure(it->first);
  }
  return executeRunStep(std::move(rec), vars, step, saved);
}

std::string executor::savedKey(const std::string& path) {
  if (saved_.empty()) return "";
  for (; keyed_ < result.Steps.size(); ++keyed_) keys_.Add(result.Steps[keyed_]);
  return keys_.Next(path);
}

const StepResult* executor::savedRecord(const std::string& key) const {
  auto it = key.empty() ? saved_.end() : saved_.find(key);
  return it == saved_.end() ? nullptr : &base_[it->second];
}

void executor::carry(const StepResult& saved, bool call, const std::string& path, const std::string& key,
                     const std::string& name, Variables& vars) {
  // Its record and outputs carry forward, so later steps see the outputs and a further
  // resume skips it again; a call's steps come with it, as they were recorded.
  const size_t at = static_cast<size_t>(&saved - base_.data());
  StepResult carried = saved;
  carried.Path = path;
  carried.Workflow = key;
  carried.Name = name;
  carried.Skipped = false;
  carried.Resumed = true;
  setOutputs(vars, carried.Name, carried.Outputs, savedMaskedOutputs(carried));
  learnSecretOutputs(carried);
  result.Steps.push_back(std::move(carried));
  if (!call) return;
  // The records nested in it follow it.
  const std::string within = base_keys_[at] + "\n";
  for (size_t i = at + 1; i < base_.size() && textx::HasPrefix(base_keys_[i], within); ++i) {
    StepResult nested = base_[i];
    if (completedRecord(nested)) {
      nested.Resumed = true;
      setOutputs(vars, nested.Name, nested.Outputs, savedMaskedOutputs(nested));
      learnSecretOutputs(nested);
    }
    result.Steps.push_back(std::move(nested));
  }
}

errs::Error executor::executeSubWorkflow(StepResult rec, Variables& vars, const std::string& ref, const Step& step) {
  const std::string name = rec.Name;
  const std::string path = rec.Path;
  rec.Command = "workflow:" + ref;
  // The record goes first, before the records of the nested run; a failure is set on it later.
  const size_t index = result.Steps.size();
  result.Steps.push_back(std::move(rec));
  auto fail = [&](const errs::Error& err) {
    changed_ = std::min(changed_, index);
    result.Steps[index].ExitCode = 1;
    result.Steps[index].Stderr = masked(err.Message());
    return errs::Errorf("step %q failed: %w", name, err);
  };

  auto target = def_.Workflows.find(ref);
  if (target == def_.Workflows.end()) return fail(errs::Errorf("workflow %q not found", ref));
  // A workflow already running on this chain would recurse without end.
  if (std::find(chain_.begin(), chain_.end(), ref) != chain_.end()) {
    return fail(errs::New(cyclicReferenceMessage(chain_, ref)));
  }
  auto sub_vars = buildWorkflowStepVars(vars, step.With);
  if (!sub_vars.ok()) return fail(sub_vars.error());
  // The caller's parameters reach the nested steps too; a "with" value built from placeholders
  // is a parameter made of values, and obeys their rule.
  std::string refused = refused_.back();
  if (refused.empty()) {
    std::map<std::string, std::string> built;
    for (const auto& [k, text] : step.With) {
      if (text.find("{{") != std::string::npos) built.emplace(k, text);
    }
    refused = refusedParameter(built, *sub_vars);
  }
  WorkflowRun nested = executeWorkflow(*sub_vars, path, ref, target->second, refused);
  if (nested.err) return fail(nested.err);
  for (auto& [k, v] : nested.vars) {
    if (k.find('.') != std::string::npos) vars[k] = std::move(v);
  }
  return {};
}

errs::Error executor::recordFailure(StepResult rec, const errs::Error& err) {
  rec.ExitCode = 1;
  rec.Stderr = err.Message();
  maskSecrets(rec);
  const std::string name = rec.Name;
  result.Steps.push_back(std::move(rec));
  return errs::Errorf("step %q failed: %w", name, err);
}

errs::Error executor::executeRunStep(StepResult rec, Variables& vars, const Step& step, const StepResult* saved) {
  const std::string action = step.Action();
  std::vector<errs::Error> notes;
  auto command = PrepareShellStep(action, vars, step.HandlesValues() ? &notes : nullptr);
  if (!command.ok()) {
    rec.Command = action;
    errs::Error err = command.error();
    if (const auto* placement = errs::As<PlacementError>(err)) err = placementFailure(rec.Name, *placement);
    return recordFailure(std::move(rec), err);
  }
  rec.Command = masked(command->Display);
  rec.Notes = noteTexts(notes);
  if (const std::string& refused = refused_.back(); !refused.empty()) {
    rec.Command = action;
    auto value = vars.find(refused);
    const bool shown = value != vars.end() && !value->second.Secret && !IsSecretName(refused);
    const errs::Error err = placementFailure(
        rec.Name, PlacementError(refused, ErrSubscriptExpansion, "", "",
                                 shown ? std::string(SubscriptWithExpansion(value->second.Value)) : ""));
    return recordFailure(std::move(rec), err);
  }
  // The values against the environment the step would receive, whatever its text does.
  learnSecrets(vars, *command);
  const std::vector<std::string> env = stepEnvironment(vars, action, *command);
  if (errs::Error err = guardFailure(rec.Name, vars, *command, env, secrets_))
    return recordFailure(std::move(rec), err);
  for (const std::string& note : rec.Notes) {
    progress(textx::Sprintf("%s step %s: note: %s\n", dry_run_ ? "[dry-run]" : "[workflow]", rec.Path, note));
  }
  if (dry_run_) {
    progress(textx::Sprintf("[dry-run] step %s: %s\n", rec.Path, command->Display));
    for (const auto& [parser, name] : command->Reparsed) {
      progress(
          textx::Sprintf("[dry-run] step %s: warning: {{ .%s }} stands %s\n", rec.Path, name, reparsedAdvice(parser)));
    }
    rec.Skipped = true;
    maskSecrets(rec);
    // The outputs a run would read from this step reach the later steps as stand-ins, which
    // they show and are checked with, as validate checks them.
    std::map<std::string, std::string> stand_ins;
    for (const auto& [output, json_path] : step.Outputs) stand_ins.emplace(output, std::string(kStandIn));
    setOutputs(vars, rec.Name, stand_ins);
    result.Steps.push_back(std::move(rec));
    return {};
  }

  auto policy = retryPolicyForStep(step);
  if (!policy.ok()) {
    rec.Status = "error";
    rec.FailureReason = "invalid_policy";
    return recordFailure(std::move(rec), policy.error());
  }
  rec.RetryEnabled = step.Retry.has_value();
  rec.TimeoutEnabled = step.Timeout.has_value();
  runAttempts(rec, env, *command, *policy, saved);
  // The tool's credentials as they are now: a token file rewritten while the step ran holds
  // a token the step may have printed.
  addSecrets(RunSecretsFrom(c_));

  if (rec.Status == "ok" && !step.Outputs.empty()) {
    auto values = extractStepOutputs(rec.Stdout, step.Outputs);
    if (!values.ok()) {
      std::string text = values.error().Message();
      if (rec.StdoutTruncated) text += textx::Sprintf(" (stdout truncated at %d bytes)", kMaxStreamBytes);
      rec.ExitCode = 1;
      rec.Status = "error";
      rec.FailureReason = "output_error";
      rec.Stderr = textx::TrimSpace(textx::TrimSpace(rec.Stderr) + "\n" + text);
      if (!rec.Attempts.empty()) {
        AttemptResult& last = rec.Attempts.back();
        last.Status = "error";
        last.ExitCode = 1;
        last.FailureReason = "output_error";
        last.Error = text;
      }
    } else {
      rec.Outputs = std::move(values).value();
      setOutputs(vars, rec.Name, rec.Outputs);
      learnSecretOutputs(rec);
    }
  }
  maskSecrets(rec);
  const bool failed = rec.Status == "error";
  const std::string name = rec.Name;
  const int64_t exit_code = rec.ExitCode;
  result.Steps.push_back(std::move(rec));
  if (failed) return errs::Errorf("step %q failed with exit code %d", name, exit_code);
  if (errs::Error err = checkpoint(nullptr)) {
    outside_steps = true;
    return errs::Errorf("persist workflow state: %w", err);
  }
  return {};
}

std::vector<std::string> executor::stepEnvironment(const Variables& vars, const std::string& action,
                                                   const ShellStep& command) {
  std::vector<std::string> env = buildEnvSlice(vars);
  std::erase_if(env, [](const std::string& e) { return textx::HasPrefix(e, kValueVariablePrefix); });
  const size_t limit = localexec::MaxEntryBytes();
  std::erase_if(env, [&](const std::string& entry) {
    if (entry.size() + 1 <= limit) return false;
    const std::string name = entry.substr(0, entry.find('='));
    // Only the run's own variables: the inherited environment fits, as this process started.
    if (!vars.contains(name) || namesVariable(action, name)) return false;
    if (oversized_.insert(name).second) {
      progress(textx::Sprintf(
          "[workflow] warning: variable %s holds %d bytes, more than one environment entry may hold (%d); steps that "
          "do not name it run without it\n",
          name, entry.size() + 1, limit));
    }
    return true;
  });
  env.insert(env.end(), command.Env.begin(), command.Env.end());
  return env;
}

void executor::learnSecrets(const Variables& vars, const ShellStep& command) {
  std::vector<std::string> found = command.Secrets;
  for (const auto& [name, v] : vars) {
    if (!v.Masked && (v.Secret || IsSecretName(name))) found.push_back(v.Value);
  }
  addSecrets(std::move(found));
}

void executor::learnSecretOutputs(const StepResult& rec) {
  const std::vector<std::string> hidden = savedMaskedOutputs(rec);
  std::vector<std::string> found;
  for (const auto& [k, v] : rec.Outputs) {
    if (IsSecretName(outputVariable(rec, k)) && std::find(hidden.begin(), hidden.end(), k) == hidden.end()) {
      found.push_back(v);
    }
  }
  addSecrets(std::move(found));
}

void executor::addSecrets(std::vector<std::string> found) {
  bool added = false;
  for (std::string& value : found) {
    for (std::string& form : MaskedForms(value)) {
      if (std::find(secrets_.begin(), secrets_.end(), form) != secrets_.end()) continue;
      secrets_.push_back(std::move(form));
      added = true;
    }
  }
  if (added) {
    // Longest first: a secret holding another is masked whole.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  }
}

std::string executor::masked(std::string text) const {
  for (const std::string& secret : secrets_) {
    if (text.find(secret) != std::string::npos) text = textx::ReplaceAll(text, secret, kMasked);
  }
  return text;
}

bool executor::maskSecrets(StepResult& rec) const {
  if (secrets_.empty()) return false;
  bool changed = false;
  auto mask = [&](std::string& text) {
    std::string shown = masked(text);
    if (shown == text) return false;
    text = std::move(shown);
    changed = true;
    return true;
  };
  mask(rec.Command);
  mask(rec.Stdout);
  mask(rec.Stderr);
  for (std::string& note : rec.Notes) mask(note);
  for (AttemptResult& a : rec.Attempts) mask(a.Error);
  // The run's own variables keep the values; what is saved never holds them, and says which
  // it hides, so that a resume hands no step a masked value.
  for (auto& [k, v] : rec.Outputs) {
    if (!mask(v)) continue;
    if (std::find(rec.MaskedOutputs.begin(), rec.MaskedOutputs.end(), k) == rec.MaskedOutputs.end()) {
      rec.MaskedOutputs.push_back(k);
      std::sort(rec.MaskedOutputs.begin(), rec.MaskedOutputs.end());
    }
  }
  return changed;
}

void executor::maskRecords() {
  for (size_t i = 0; i < result.Steps.size(); ++i) {
    if (maskSecrets(result.Steps[i])) changed_ = std::min(changed_, i);
  }
}

errs::Error executor::maskedError(const errs::Error& err) const {
  if (!err) return err;
  std::string text = masked(err.Message());
  if (text == err.Message()) return err;
  return errs::Make<maskedTextError>(std::move(text), err);
}

void executor::runAttempts(StepResult& rec, const std::vector<std::string>& env, const ShellStep& command,
                           const StepPolicy& policy, const StepResult* saved) {
  int64_t invocation = 1;
  if (policy.InForce) {
    if (saved != nullptr && saved->Status != "ok") {
      rec.Attempts = saved->Attempts;
      for (const AttemptResult& a : rec.Attempts) invocation = std::max(invocation, a.Invocation + 1);
    }
  }
  std::shared_ptr<localexec::Runner> runner = localexec::RunnerFrom(c_);
  for (int64_t i = 1; i <= policy.Attempts; ++i) {
    // The step does not start while its start cannot be recorded; once it has started, its
    // process group is recorded too, or it is stopped.
    StepResult running = runningRecord(rec, policy, invocation, i);
    errs::Error record_err;
    if (!c_.Done()) record_err = checkpoint(&running);
    // Once the start is on record the command may run; until then it cannot.
    bool started = false;
    auto recordStart = [&](int pid) -> errs::Error {
      running.ProcessGroup = pid;
      running.NotStarted = false;
      if (auto start = localexec::ProcessStartTime(pid); start.ok()) running.ProcessStart = *start;
      record_err = checkpoint(&running);
      started = !record_err;
      return record_err;
    };
    auto failRecord = [&] {
      rec.ExitCode = 1;
      rec.Status = "error";
      rec.NotStarted = true;
      rec.Stderr = "persist workflow state: " + record_err.Message();
    };
    if (record_err) return failRecord();
    if (policy.InForce) progress(textx::Sprintf("[workflow] step %s: attempt %d/%d\n", rec.Path, i, policy.Attempts));
    ctx::Context attempt_ctx = c_;
    ctx::CancelFunc release = [] {};
    if (policy.TimeLimit.count() > 0) std::tie(attempt_ctx, release) = ctx::WithTimeout(c_, policy.TimeLimit);
    auto out = std::make_shared<localexec::CaptureWriter>(kMaxStreamBytes);
    auto err_out = std::make_shared<localexec::CaptureWriter>(kMaxStreamBytes);
    const SteadyClock::time_point start = SteadyClock::now();
    errs::Error process_err;
    if (c_.Done()) {
      // Interrupted: nothing more is started.
      process_err = c_.Err();
    } else {
      process_err = runner->Run(attempt_ctx, {.Executable = "sh",
                                              // "--": the command text is never read as the shell's options.
                                              .Args = {"-c", "--", std::string(kStartGate) + command.Script},
                                              .Env = env,
                                              .Stdin = std::string("\n"),
                                              .Stdout = out,
                                              .Stderr = err_out,
                                              .NewSession = true,
                                              .OnStart = recordStart,
                                              .KeepCredentials = true});
    }
    const int64_t duration_ms = sinceMillis(start);
    const errs::Error attempt_err = attempt_ctx.Err();
    release();
    // Started, but its group could not be recorded: it was stopped at once.
    if (record_err) return failRecord();

    rec.Stdout = out->str();
    rec.StdoutTruncated = out->Truncated();
    rec.Stderr = err_out->str();
    rec.StderrTruncated = err_out->Truncated();
    rec.NotStarted = !started;
    if (!process_err) {
      rec.ExitCode = 0;
      rec.Status = "ok";
      rec.FailureReason.clear();
      if (policy.InForce) rec.Attempts.push_back({invocation, i, "ok", 0, duration_ms, "", ""});
      return;
    }
    const auto* exit = errs::As<localexec::ExitError>(process_err);
    rec.ExitCode = exit != nullptr ? exit->ExitCode() : 1;
    auto [reason, text] = classifyAttemptFailure(c_, attempt_err, process_err, policy.TimeLimit);
    // No exit status, no output stopped, the run and the attempt going on: the shell never
    // started, and nothing but this failure tells why.
    if (exit == nullptr && errs::As<localexec::OutputLimitError>(process_err) == nullptr && !attempt_err && !c_.Err()) {
      text = startFailureMessage(rec.Name, process_err);
      rec.Stderr = text;
      progress(text + "\n");
    }
    rec.Status = "error";
    rec.FailureReason = reason;
    if (policy.InForce) {
      rec.Attempts.push_back({invocation, i, attemptStatus(reason), rec.ExitCode, duration_ms, reason, text});
    }
    if (reason == "canceled" || i == policy.Attempts) return;
    progress(textx::Sprintf("[workflow] step %s: attempt %d/%d failed (%s); retrying in %s\n", rec.Path, i,
                            policy.Attempts, reason, timex::FormatDuration(policy.Delay)));
    if (errs::Error err = c_.Sleep(policy.Delay)) {
      rec.FailureReason = "canceled";
      rec.Stderr = "step canceled during retry delay: " + err.Message();
      return;
    }
  }
}

}  // namespace

errs::Error RunStepRefusal(const std::string& step, const std::string& action, const Variables& vars,
                           std::vector<std::string>* notes) {
  std::vector<errs::Error> noted;
  auto command = PrepareShellStep(action, vars, notes != nullptr ? &noted : nullptr);
  if (notes != nullptr) *notes = noteTexts(noted);
  if (!command.ok()) {
    const auto* placement = errs::As<PlacementError>(command.error());
    return placement != nullptr ? placementFailure(step, *placement) : command.error();
  }
  std::vector<std::string> env = buildEnvSlice(vars);
  std::erase_if(env, [](const std::string& e) { return textx::HasPrefix(e, kValueVariablePrefix); });
  env.insert(env.end(), command->Env.begin(), command->Env.end());
  std::vector<std::string> secrets = command->Secrets;
  for (const auto& [name, v] : vars) {
    if (v.Secret) secrets.push_back(v.Value);
  }
  return guardFailure(step, vars, *command, env, secrets);
}

errs::Result<StepPolicy> retryPolicyForStep(const Step& step) {
  StepPolicy p;
  if (step.Retry) {
    if (step.Retry->MaxAttempts < kMinRetryAttempts || step.Retry->MaxAttempts > kMaxRetryAttempts) {
      return errs::Errorf("retry.max_attempts must be between %d and %d", kMinRetryAttempts, kMaxRetryAttempts);
    }
    auto delay = parsePolicyDuration(step.Retry->Delay);
    if (!delay.ok()) return errs::Errorf("retry.delay %s", delay.error().Message());
    p.Attempts = step.Retry->MaxAttempts;
    p.Delay = *delay;
  }
  if (step.Timeout) {
    auto limit = parsePolicyDuration(*step.Timeout);
    if (!limit.ok()) return errs::Errorf("timeout %s", limit.error().Message());
    p.TimeLimit = *limit;
  }
  p.InForce = step.Retry.has_value() || step.Timeout.has_value();
  return p;
}

std::string buildStepID(const Step& step, size_t index) {
  if (std::string name = textx::TrimSpace(step.Name); !name.empty()) return sanitizePathSegment(name);
  if (std::string ref = textx::TrimSpace(step.Workflow); !ref.empty()) return sanitizePathSegment(ref);
  return "step_" + std::to_string(index + 1);
}

std::pair<std::string, std::string> classifyAttemptFailure(const ctx::Context& run, const errs::Error& attempt_err,
                                                           const errs::Error& process_err, timex::Duration limit) {
  if (errs::Error err = run.Err()) return {"canceled", "step canceled: " + err.Message()};
  if (attempt_err && errs::Is(attempt_err, ctx::DeadlineExceeded())) {
    return {"timeout", "step timed out after " + timex::FormatDuration(limit)};
  }
  return {"command_failed", process_err.Message()};
}

Execution ExecuteDefinition(const ctx::Context& c, const Definition& def, const std::string& name,
                            const std::map<std::string, std::string>& params, bool dry_run, bool resume,
                            iox::WriterPtr progress, const std::string& state_path) {
  auto it = def.Workflows.find(name);
  if (it == def.Workflows.end()) return {std::nullopt, errs::Errorf("workflow %q not found", name)};
  auto fingerprint = definitionFingerprint(def);
  if (!fingerprint.ok()) return {std::nullopt, fingerprint.error()};
  const std::string path = state_path.empty() ? std::string(kDefaultStatePath) : state_path;

  executor ex(c, def, dry_run, progress ? std::move(progress) : iox::Stderr(), path);
  // One run at a time owns the state, from before it is read until the last save. The lock is
  // a file of its own beside the state, since every save replaces the state file.
  rootfs::FileLock lock;
  if (!dry_run) {
    auto held = rootfs::TryLockFile(path + ".lock", kStateFileMode, kStateDirMode);
    if (!held.ok()) {
      if (errs::Is(held.error(), rootfs::ErrLocked)) {
        return {std::nullopt, errs::Errorf("workflow state %s is in use by another run", path)};
      }
      return {std::nullopt, errs::Errorf("lock workflow state: %w", held.error())};
    }
    lock = std::move(held).value();
  }
  ex.result.Workflow = name;
  ex.result.DefinitionFingerprint = *fingerprint;
  ex.result.Success = true;
  if (!dry_run || resume) {
    auto saved = LoadState(c, path);
    // Steps keep no lock: a run that ended without warning may have left its step running. No
    // run starts beside it; what a step left in groups of their own (daemons) holds nothing.
    if (!dry_run && saved.ok() && *saved) {
      if (const StepResult* running = interruptedStepStillRunning(**saved)) {
        return {std::nullopt,
                errs::Errorf("workflow state %s: step %q of an interrupted run is still running (process group %d); "
                             "wait for it to end or stop it",
                             path, running->Path.empty() ? running->Name : running->Path, running->ProcessGroup)};
      }
    }
    if (resume) {
      if (auto err = ex.loadResume(saved, path, name)) return {std::nullopt, err};
    }
  }
  Workflow wf = it->second;
  wf.Name = name;
  const Variables given = PlainVariables(params);
  ex.initSecrets(name, given);
  errs::Error err = ex.executeWorkflow(given, name, name, wf, refusedParameter(given, given)).err;
  // A resumed run that failed before it saved anything ran nothing (a required parameter
  // missing, a value refused, a step that could not be prepared): the state and its journal
  // stay exactly as they were, for a resume with what was missing.
  const bool keep_state = resume && err && !ex.touchedState();
  if (resume && !dry_run && !keep_state) ex.keepEarlier();
  ex.maskRecords();
  ex.result.ElapsedTime = std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - ex.start).count();
  ex.result.Outputs = collectOutputs(ex.result.Steps);
  if (err) {
    ex.result.Success = false;
    ex.result.Error = ex.maskedError(err).Message();
    ex.result.ResumeBlockedReason = resumeBlockedReason(ex.result.Steps);
  }
  if (!dry_run && !keep_state) {
    if (errs::Error save_err = ex.finish()) {
      ex.result.Success = false;
      err = err ? errs::Errorf("%w; persist workflow state: %w", err, save_err)
                : errs::Errorf("persist workflow state: %w", save_err);
      ex.result.Error = ex.maskedError(err).Message();
      ex.outside_steps = true;
    }
  }
  return {std::move(ex.result), ex.maskedError(err), err && ex.outside_steps};
}

}  // namespace vantor::workflow
