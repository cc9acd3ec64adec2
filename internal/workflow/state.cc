#include "internal/workflow/state.h"

#include <signal.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "buildmode/mode.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::workflow {

namespace {

jsonx::Value encodeAttempt(const AttemptResult& a) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("invocation", jsonx::Value::Int(a.Invocation));
  v.AppendMember("attempt", jsonx::Value::Int(a.Attempt));
  v.AppendMember("status", a.Status);
  v.AppendMember("exit_code", jsonx::Value::Int(a.ExitCode));
  v.AppendMember("duration_ms", jsonx::Value::Int(a.DurationMS));
  v.SetOmitEmpty("failure_reason", a.FailureReason);
  v.SetOmitEmpty("error", a.Error);
  return v;
}

jsonx::Value encodeStep(const StepResult& s) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.SetOmitEmpty("path", s.Path);
  v.SetOmitEmpty("workflow", s.Workflow);
  v.AppendMember("name", s.Name);
  v.AppendMember("command", s.Command);
  v.SetOmitEmpty("status", s.Status);
  v.SetOmitEmpty("failure_reason", s.FailureReason);
  v.AppendMember("stdout", s.Stdout);
  v.SetOmitEmpty("stdout_truncated", s.StdoutTruncated);
  v.AppendMember("stderr", s.Stderr);
  v.SetOmitEmpty("stderr_truncated", s.StderrTruncated);
  v.AppendMember("exit_code", jsonx::Value::Int(s.ExitCode));
  v.AppendMember("skipped", s.Skipped);
  v.SetOmitEmpty("resumed", s.Resumed);
  v.SetOmitEmpty("not_started", s.NotStarted);
  v.SetOmitEmpty("retry_enabled", s.RetryEnabled);
  v.SetOmitEmpty("timeout_enabled", s.TimeoutEnabled);
  v.SetOmitEmpty("attempts", jsonx::ArrayOf(s.Attempts, encodeAttempt));
  v.SetOmitEmpty("outputs", jsonx::ObjectSorted(s.Outputs));
  if (s.MaskedOutputsListed) v.AppendMember("masked_outputs", jsonx::ArrayOf(s.MaskedOutputs));
  v.SetOmitEmpty("notes", jsonx::ArrayOf(s.Notes));
  v.SetOmitEmpty("process_group", jsonx::Value::Int(s.ProcessGroup));
  v.SetOmitEmpty("process_start", jsonx::Value::Uint(s.ProcessStart));
  return v;
}

void readAttempt(jsonx::ObjectReader& r, AttemptResult& a) {
  r.Read("invocation", &a.Invocation);
  r.Read("attempt", &a.Attempt);
  r.Read("status", &a.Status);
  r.Read("exit_code", &a.ExitCode);
  r.Read("duration_ms", &a.DurationMS);
  r.Read("failure_reason", &a.FailureReason).Read("error", &a.Error);
}

void readStep(jsonx::ObjectReader& r, StepResult& s) {
  r.Read("path", &s.Path)
      .Read("workflow", &s.Workflow)
      .Read("name", &s.Name)
      .Read("command", &s.Command)
      .Read("status", &s.Status)
      .Read("failure_reason", &s.FailureReason)
      .Read("stdout", &s.Stdout)
      .Read("stdout_truncated", &s.StdoutTruncated)
      .Read("stderr", &s.Stderr)
      .Read("stderr_truncated", &s.StderrTruncated);
  r.Read("exit_code", &s.ExitCode);
  r.Read("skipped", &s.Skipped)
      .Read("resumed", &s.Resumed)
      .Read("not_started", &s.NotStarted)
      .Read("retry_enabled", &s.RetryEnabled)
      .Read("timeout_enabled", &s.TimeoutEnabled);
  jsonx::ReadRecordList(r, "attempts", "workflow.AttemptResult", &s.Attempts, readAttempt);
  std::optional<std::vector<std::string>> masked;
  r.Read("outputs", &s.Outputs).Read("masked_outputs", &masked);
  // A record without the list (or with null there) is of the earlier form.
  s.MaskedOutputsListed = masked.has_value();
  s.MaskedOutputs = masked.value_or(std::vector<std::string>{});
  r.Read("notes", &s.Notes);
  r.Read("process_group", &s.ProcessGroup).Read("process_start", &s.ProcessStart);
}

constexpr std::string_view kIndent = "  ";
constexpr std::string_view kJournalSuffix = ".journal";
// The journal's form: its header names the state file it began beside, each save may name
// the state file it then wrote, and a resumed run's records come after the header. Journals
// without it (from before) name no state file and hold no earlier run.
constexpr int64_t kJournalVersion = 2;
// The state file is written after every save while the journal since its last writing and the
// file together stay under this, then once the journal has grown by kStateGrowth times its size.
constexpr int64_t kSmallState = 16 << 10;
constexpr int64_t kStateGrowth = 3;

std::string digestOf(std::string_view data) { return "sha256:" + hashx::Sum256Hex(data); }

// Test builds: VANTOR_TEST_STATE_KILL_AT=N ends this process with SIGKILL just before the
// saver's N-th write, flush, replacement or removal of a file, counted over the process, so
// that tests can stop a run at each of them.
void beforeStateChange() {
  if (!buildmode::kTestBuild) return;
  static const long at = [] {
    const char* v = std::getenv("VANTOR_TEST_STATE_KILL_AT");
    return v == nullptr ? 0L : std::strtol(v, nullptr, 10);
  }();
  static long count = 0;
  if (at > 0 && ++count == at) ::raise(SIGKILL);
}

// The state: every record, then the fields that close it.
jsonx::Value encodeState(const ExecutionResult& r, const std::vector<const StepResult*>& steps) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("workflow", r.Workflow);
  v.AppendMember("definition_fingerprint", r.DefinitionFingerprint);
  jsonx::Value list = jsonx::Value::EmptyArray();
  for (const StepResult* s : steps) list.Append(encodeStep(*s));
  v.AppendMember("steps", std::move(list));
  v.AppendMember("success", r.Success);
  v.SetOmitEmpty("error", r.Error);
  v.SetOmitEmpty("resume_blocked_reason", r.ResumeBlockedReason);
  v.AppendMember("elapsed_time", jsonx::Value::Int(r.ElapsedTime));
  v.SetOmitEmpty("outputs", jsonx::ObjectSorted(r.Outputs));
  return v;
}

std::string stepPath(const StepResult& s) { return s.Path.empty() ? s.Name : s.Path; }

// The state of an unfinished run: success false, the resume guard of its records, no outputs.
ExecutionResult unfinished(const ExecutionResult& head, std::vector<StepResult> steps, int64_t elapsed) {
  ExecutionResult out;
  out.Workflow = head.Workflow;
  out.DefinitionFingerprint = head.DefinitionFingerprint;
  out.Steps = std::move(steps);
  out.Success = false;
  out.ResumeBlockedReason = resumeBlockedReason(out.Steps);
  out.ElapsedTime = elapsed;
  return out;
}

struct journal {
  ExecutionResult state;
  bool versioned = false;
  // The state files the journal's run wrote or began beside.
  std::set<std::string> states;
  size_t record_lines = 0;
};

// A journal line: the records from index `from` on, which replace those the run had from
// there, and the closing fields when `end` is set; or the records of the run resumed.
struct journalLine {
  int64_t from = -1;
  std::vector<StepResult> steps;
  std::vector<StepResult> base;
  int64_t elapsed = 0;
  bool end = false;
  bool success = false;
  std::string error;
  std::string reason;
  std::map<std::string, std::string> outputs;
  std::string state;
};

errs::Error damagedLine(const std::string& file, const std::string& state_file, size_t line, const std::string& why) {
  return errs::Errorf(
      "workflow state journal %s: line %d is damaged (%s); repair that line, or remove the journal to resume from %s "
      "as it was last written, which runs again the steps saved only in the journal",
      file, line, why, state_file);
}

// The run a journal describes, or none when it holds no complete line. The text after its
// last line break is a line cut short by the end of its writer and counts for nothing; any
// complete line that cannot be read fails, naming the line.
errs::Result<std::optional<journal>> readJournal(std::string_view data, const std::string& file,
                                                 const std::string& state_file) {
  size_t eol = data.find('\n');
  if (eol == std::string_view::npos) return std::optional<journal>();
  journal j;
  int64_t version = 0;
  std::string began;
  auto header = jsonx::UnmarshalRecord(data.substr(0, eol), jsonx::DecodePolicy::kLenient, "workflow.StateJournal",
                                       [&](jsonx::ObjectReader& r) {
                                         r.Read("workflow", &j.state.Workflow);
                                         r.Read("definition_fingerprint", &j.state.DefinitionFingerprint);
                                         r.Read("version", &version).Read("state", &began);
                                       });
  if (header) return damagedLine(file, state_file, 1, header.Message());
  if (j.state.Workflow.empty()) return damagedLine(file, state_file, 1, "it names no workflow");
  j.versioned = version >= kJournalVersion;
  if (!began.empty()) j.states.insert(began);
  std::vector<StepResult> base, run;
  bool ended = false;
  size_t number = 1;
  for (size_t pos = eol + 1; (eol = data.find('\n', pos)) != std::string_view::npos; pos = eol + 1) {
    ++number;
    journalLine line;
    auto err = jsonx::UnmarshalRecord(data.substr(pos, eol - pos), jsonx::DecodePolicy::kLenient,
                                      "workflow.StateJournal", [&](jsonx::ObjectReader& r) {
                                        r.Read("from", &line.from);
                                        jsonx::ReadRecordList(r, "steps", "workflow.StepResult", &line.steps, readStep);
                                        jsonx::ReadRecordList(r, "base", "workflow.StepResult", &line.base, readStep);
                                        r.Read("elapsed_time", &line.elapsed).Read("end", &line.end);
                                        r.Read("success", &line.success).Read("error", &line.error);
                                        r.Read("resume_blocked_reason", &line.reason);
                                        r.Read("outputs", &line.outputs).Read("state", &line.state);
                                      });
    if (err) return damagedLine(file, state_file, number, err.Message());
    if (!line.state.empty()) j.states.insert(line.state);
    if (!line.base.empty()) {
      if (j.record_lines > 0) return damagedLine(file, state_file, number, "earlier records after the run's own");
      std::move(line.base.begin(), line.base.end(), std::back_inserter(base));
      continue;
    }
    if (line.from < 0 || static_cast<size_t>(line.from) > run.size()) {
      return damagedLine(file, state_file, number,
                         textx::Sprintf("records from %d, where the run has %d", line.from, run.size()));
    }
    ++j.record_lines;
    run.resize(static_cast<size_t>(line.from));
    std::move(line.steps.begin(), line.steps.end(), std::back_inserter(run));
    j.state.ElapsedTime = line.elapsed;
    ended = line.end;
    j.state.Success = line.success;
    j.state.Error = std::move(line.error);
    j.state.ResumeBlockedReason = std::move(line.reason);
    j.state.Outputs = std::move(line.outputs);
  }
  if (ended) {
    j.state.Steps = std::move(run);
    return std::optional<journal>(std::move(j));
  }
  std::vector<const StepResult*> own;
  for (const StepResult& s : run) own.push_back(&s);
  std::vector<StepResult> steps;
  for (const StepResult* s : withEarlier(base, own)) steps.push_back(*s);
  j.state = unfinished(j.state, std::move(steps), j.state.ElapsedTime);
  return std::optional<journal>(std::move(j));
}

}  // namespace

jsonx::Value EncodeResult(const ExecutionResult& r) {
  std::vector<const StepResult*> steps;
  steps.reserve(r.Steps.size());
  for (const StepResult& s : r.Steps) steps.push_back(&s);
  return encodeState(r, steps);
}

errs::Result<ExecutionResult> DecodeResult(std::string_view data) {
  ExecutionResult out;
  auto err = jsonx::UnmarshalRecord(
      data, jsonx::DecodePolicy::kLenient, "workflow.ExecutionResult", [&](jsonx::ObjectReader& r) {
        r.Read("workflow", &out.Workflow).Read("definition_fingerprint", &out.DefinitionFingerprint);
        jsonx::ReadRecordList(r, "steps", "workflow.StepResult", &out.Steps, readStep);
        r.Read("success", &out.Success).Read("error", &out.Error);
        r.Read("resume_blocked_reason", &out.ResumeBlockedReason).Read("elapsed_time", &out.ElapsedTime);
        r.Read("outputs", &out.Outputs);
      });
  if (err) return err;
  return out;
}

errs::Error SaveState(const ctx::Context& c, const std::string& path, const ExecutionResult* result) {
  if (result == nullptr) return errs::New("cannot save nil execution result");
  std::string data = jsonx::MarshalIndent(EncodeResult(*result), "", "  ");
  return runctx::FilesystemFrom(c)->AtomicWriteFile(path, data, kStateFileMode, kStateDirMode);
}

errs::Result<std::optional<ExecutionResult>> LoadState(const ctx::Context& c, const std::string& path) {
  const auto fs = runctx::FilesystemFrom(c);
  auto data = fs->ReadFile(path);
  if (!data.ok() && !errs::Is(data.error(), errs::ErrNotExist)) {
    return errs::Errorf("read workflow state: %w", data.error());
  }
  const std::string journal_path = path + std::string(kJournalSuffix);
  if (auto text = fs->ReadFile(journal_path); text.ok()) {
    auto j = readJournal(*text, journal_path, path);
    if (!j.ok()) return j.error();
    // A journal from before that holds no record yet began a run that had not yet touched the
    // state file: the file holds the run before it.
    if (*j && ((*j)->versioned || (*j)->record_lines > 0)) {
      // A state file that cannot be read is one its writer left part-way (in place, before it
      // was always replaced whole): the journal completes it. One that can belongs with the
      // journal when the journal's run wrote it or began beside it; for journals from before,
      // which name no state file, when it is of the same run.
      if (data.ok()) {
        if (auto beside = DecodeResult(*data); beside.ok()) {
          const bool belongs = (*j)->versioned ? (*j)->states.count(digestOf(*data)) != 0
                                               : beside->Workflow == (*j)->state.Workflow &&
                                                     beside->DefinitionFingerprint == (*j)->state.DefinitionFingerprint;
          if (!belongs) {
            return errs::Errorf(
                "workflow state journal %s does not belong to the state file %s beside it; remove the journal to "
                "resume from the state file, or start a new run without --resume",
                journal_path, path);
          }
        }
      }
      return std::optional<ExecutionResult>(std::move((*j)->state));
    }
  } else if (!errs::Is(text.error(), errs::ErrNotExist)) {
    return errs::Errorf("read workflow state: %w", text.error());
  }
  if (!data.ok()) return std::optional<ExecutionResult>();
  auto result = DecodeResult(*data);
  if (!result.ok()) return errs::Errorf("parse workflow state: %w", result.error());
  return std::optional<ExecutionResult>(std::move(result).value());
}

size_t StepKeys::parentOf(const std::string& path) const {
  for (size_t i = open_.size(); i-- > 0;) {
    const std::string& p = open_[i].path;
    if (path.size() > p.size() && path[p.size()] == '.' && path.compare(0, p.size(), p) == 0) return i;
  }
  return std::string::npos;
}

std::string StepKeys::within(size_t parent, const std::string& path) const {
  std::string key = parent == std::string::npos ? std::string() : open_[parent].key;
  key += '\n';
  key += path;
  return key;
}

std::string StepKeys::Next(const std::string& path) const {
  const std::string key = within(parentOf(path), path);
  auto it = seen_.find(key);
  return key + "#" + std::to_string(it == seen_.end() ? 0 : it->second);
}

std::string StepKeys::Add(const StepResult& step, std::string* parent_key) {
  const std::string path = stepPath(step);
  const size_t parent = parentOf(path);
  if (parent_key != nullptr) *parent_key = parent == std::string::npos ? std::string() : open_[parent].key;
  open_.resize(parent == std::string::npos ? 0 : parent + 1);
  std::string key = within(parent, path);
  key += "#" + std::to_string(seen_[key]++);
  open_.push_back({path, key});
  return key;
}

std::vector<const StepResult*> withEarlier(const std::vector<StepResult>& base,
                                           const std::vector<const StepResult*>& run) {
  if (base.empty()) return run;
  // The run's records by key, and for each the index of the last record nested in it.
  StepKeys keys;
  std::map<std::string, size_t> at;
  std::vector<size_t> last(run.size()), parent_of(run.size(), std::string::npos);
  for (size_t i = 0; i < run.size(); ++i) {
    std::string parent;
    at.emplace(keys.Add(*run[i], &parent), i);
    last[i] = i;
    if (auto it = at.find(parent); !parent.empty() && it != at.end()) parent_of[i] = it->second;
    for (size_t p = parent_of[i]; p != std::string::npos; p = parent_of[p]) last[p] = i;
  }
  // The earlier records go after run record i (after[i]), or at the end; one nested in
  // another earlier record goes with it.
  std::vector<std::vector<const StepResult*>> after(run.size());
  std::vector<const StepResult*> tail;
  std::map<std::string, std::vector<const StepResult*>*> placed;
  StepKeys earlier;
  for (const StepResult& s : base) {
    std::string parent;
    std::string key = earlier.Add(s, &parent);
    if (at.count(key) != 0) continue;
    std::vector<const StepResult*>* group = run.empty() ? &tail : &after[run.size() - 1];
    if (auto it = at.find(parent); !parent.empty() && it != at.end()) {
      group = &after[last[it->second]];
    } else if (auto p = placed.find(parent); !parent.empty() && p != placed.end()) {
      group = p->second;
    }
    group->push_back(&s);
    placed.emplace(std::move(key), group);
  }
  std::vector<const StepResult*> out;
  out.reserve(run.size() + base.size());
  for (size_t i = 0; i < run.size(); ++i) {
    out.push_back(run[i]);
    out.insert(out.end(), after[i].begin(), after[i].end());
  }
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

errs::Result<std::string> definitionFingerprint(const Definition& def) {
  return digestOf(jsonx::Marshal(EncodeDefinition(def)));
}

std::optional<std::string> blockingReason(const StepResult& step) {
  if (step.Status != "error" || step.Skipped || step.NotStarted) return std::nullopt;
  if (step.FailureReason == "output_error") {
    return textx::Sprintf("step %s completed its command but output extraction failed; inspect remote side effects",
                          step.Path);
  }
  if (!step.RetryEnabled) {
    return textx::Sprintf("step %s %s; inspect remote side effects", step.Path, kWithoutRetryPolicy);
  }
  return std::nullopt;
}

std::string resumeBlockedAdvice(std::string_view reason) {
  std::string advice = "; check on the remote side what the step did, then run the workflow again without --resume";
  if (reason.find(kWithoutRetryPolicy) != std::string_view::npos) {
    advice += " (a step that is safe to repeat can declare \"retry\": a run in which it fails can then be resumed)";
  }
  return advice;
}

std::string resumeBlockedReason(const std::vector<StepResult>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (auto reason = blockingReason(*it)) return std::move(*reason);
  }
  return "";
}

StateSaver::StateSaver(std::string path)
    : path_(std::move(path)),
      dir_(pathx::Dir(path_)),
      name_(pathx::Base(path_)),
      journal_name_(name_ + std::string(kJournalSuffix)) {}

errs::Error StateSaver::Save(const ExecutionResult& result, const StepResult* running, size_t changed) {
  errs::Error err;
  if (!started_) {
    err = start(result, running);
  } else {
    const size_t from = std::min(changed, saved_);
    jsonx::Value line = recordLine(result, running, from, nullptr);
    std::string text = jsonx::Marshal(line);
    // The state file goes along while it is small, and then whenever the journal has grown
    // by a few times its size: what it costs in all stays within a few times the final state.
    const int64_t grown = since_state_ + static_cast<int64_t>(text.size());
    const bool write_state = state_size_ + grown <= kSmallState || grown >= kStateGrowth * state_size_;
    std::string state;
    if (write_state) {
      state = snapshot(result, running);
      line.AppendMember("state", digestOf(state));
      text = jsonx::Marshal(line);
    }
    err = append(text + "\n");
    saved_ = result.Steps.size();
    if (!err && write_state) err = replaceState(state);
  }
  // A save that failed part-way leaves the files as they are; the next one starts again.
  if (err) started_ = false;
  return err;
}

errs::Error StateSaver::Finish(const ctx::Context& c, const ExecutionResult& result, size_t changed) {
  // A journal this run has not begun (one of the run it resumed, or of its own save that
  // failed) would not belong to the state written here: an end between the two changes would
  // leave a resume nothing to load. It is first replaced by one of this run, whole.
  if (!started_ && !openRoot()) {
    if (auto left = root_.ReadFile(journal_name_); left.ok() && !start(result, nullptr)) changed = saved_;
  }
  if (started_) {
    started_ = false;
    jsonx::Value line = recordLine(result, nullptr, std::min(changed, saved_), &result);
    const std::string state = jsonx::MarshalIndent(EncodeResult(result), "", kIndent);
    line.AppendMember("state", digestOf(state));
    errs::Error err = append(jsonx::Marshal(line) + "\n");
    if (!err) err = replaceState(state);
    if (!err) {
      beforeStateChange();
      return removeJournal();
    }
  }
  // Written whole, as SaveState writes it; a journal of an earlier run goes only once the
  // state it would complete has been replaced.
  beforeStateChange();
  if (errs::Error err = SaveState(c, path_, &result)) return err;
  if (errs::Error err = openRoot()) return err;
  beforeStateChange();
  return removeJournal();
}

errs::Error StateSaver::openRoot() {
  if (root_.IsOpen()) return {};
  auto root = rootfs::OpenOrCreate(dir_, kStateDirMode);
  if (!root.ok()) return root.error();
  root_ = std::move(root).value();
  return {};
}

errs::Error StateSaver::removeJournal() const {
  errs::Error err = root_.Remove(journal_name_);
  return errs::Is(err, errs::ErrNotExist) ? errs::Error() : err;
}

jsonx::Value StateSaver::recordLine(const ExecutionResult& result, const StepResult* running, size_t from,
                                    const ExecutionResult* final) const {
  jsonx::Value line = jsonx::Value::EmptyObject();
  line.AppendMember("from", jsonx::Value::Uint(from));
  jsonx::Value records = jsonx::Value::EmptyArray();
  for (size_t i = from; i < result.Steps.size(); ++i) records.Append(encodeStep(result.Steps[i]));
  if (running != nullptr) records.Append(encodeStep(*running));
  line.AppendMember("steps", std::move(records));
  line.AppendMember("elapsed_time", jsonx::Value::Int(result.ElapsedTime));
  if (final != nullptr) {
    line.AppendMember("end", true);
    line.AppendMember("success", final->Success);
    line.SetOmitEmpty("error", final->Error);
    line.SetOmitEmpty("resume_blocked_reason", final->ResumeBlockedReason);
    line.SetOmitEmpty("outputs", jsonx::ObjectSorted(final->Outputs));
  }
  return line;
}

std::string StateSaver::snapshot(const ExecutionResult& result, const StepResult* running) const {
  std::vector<const StepResult*> run;
  run.reserve(result.Steps.size() + 1);
  for (const StepResult& s : result.Steps) run.push_back(&s);
  if (running != nullptr) run.push_back(running);
  const std::vector<const StepResult*> steps = withEarlier(base_, run);
  ExecutionResult closing;
  closing.Workflow = result.Workflow;
  closing.DefinitionFingerprint = result.DefinitionFingerprint;
  closing.ElapsedTime = result.ElapsedTime;
  for (auto it = steps.rbegin(); it != steps.rend() && closing.ResumeBlockedReason.empty(); ++it) {
    if (auto reason = blockingReason(**it)) closing.ResumeBlockedReason = std::move(*reason);
  }
  return jsonx::MarshalIndent(encodeState(closing, steps), "", kIndent);
}

errs::Error StateSaver::append(const std::string& line) {
  beforeStateChange();
  if (auto err = journal_.WriteAt(journal_size_, line)) return err;
  beforeStateChange();
  if (auto err = journal_.Sync()) return err;
  journal_size_ += static_cast<int64_t>(line.size());
  since_state_ += static_cast<int64_t>(line.size());
  return {};
}

errs::Error StateSaver::replaceState(const std::string& text) {
  beforeStateChange();
  if (auto err = root_.AtomicWrite(name_, text, kStateFileMode)) return err;
  state_size_ = static_cast<int64_t>(text.size());
  since_state_ = 0;
  return {};
}

errs::Error StateSaver::start(const ExecutionResult& result, const StepResult* running) {
  if (errs::Error err = openRoot()) return err;
  journal_ = {};
  // The journal names the state file it begins beside: until this run replaces that file, it
  // is the one a reader finds there.
  std::string began;
  if (auto before = root_.ReadFile(name_); before.ok()) {
    began = digestOf(*before);
  } else if (!errs::Is(before.error(), errs::ErrNotExist)) {
    return before.error();
  }
  jsonx::Value header = jsonx::Value::EmptyObject();
  header.AppendMember("workflow", result.Workflow);
  header.AppendMember("definition_fingerprint", result.DefinitionFingerprint);
  header.AppendMember("version", jsonx::Value::Int(kJournalVersion));
  header.SetOmitEmpty("state", began);
  std::string text = jsonx::Marshal(header) + "\n";
  if (!base_.empty()) {
    jsonx::Value earlier = jsonx::Value::EmptyObject();
    earlier.AppendMember("base", jsonx::ArrayOf(base_, encodeStep));
    text += jsonx::Marshal(earlier) + "\n";
  }
  jsonx::Value line = recordLine(result, running, 0, nullptr);
  const std::string state = snapshot(result, running);
  line.AppendMember("state", digestOf(state));
  text += jsonx::Marshal(line) + "\n";
  // One replacement, whole: a journal of a run before goes only when this one holds all that
  // it held, the records of the run resumed included.
  beforeStateChange();
  if (auto err = root_.AtomicWrite(journal_name_, text, kStateFileMode)) return err;
  auto opened = root_.OpenUpdate(journal_name_);
  if (!opened.ok()) return opened.error();
  journal_ = std::move(opened).value();
  journal_size_ = static_cast<int64_t>(text.size());
  saved_ = result.Steps.size();
  started_ = true;
  return replaceState(state);
}

}  // namespace vantor::workflow
