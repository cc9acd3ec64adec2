#include "internal/workflow/state.h"

#include <iterator>
#include <utility>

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
  v.SetOmitEmpty("retry_enabled", s.RetryEnabled);
  v.SetOmitEmpty("timeout_enabled", s.TimeoutEnabled);
  v.SetOmitEmpty("attempts", jsonx::ArrayOf(s.Attempts, encodeAttempt));
  v.SetOmitEmpty("outputs", jsonx::ObjectSorted(s.Outputs));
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
      .Read("retry_enabled", &s.RetryEnabled)
      .Read("timeout_enabled", &s.TimeoutEnabled);
  jsonx::ReadRecordList(r, "attempts", "workflow.AttemptResult", &s.Attempts, readAttempt);
  r.Read("outputs", &s.Outputs);
  r.Read("process_group", &s.ProcessGroup).Read("process_start", &s.ProcessStart);
}

// The state file's list of records as it opens; the records are indented two levels.
constexpr std::string_view kStepsOpen = "\"steps\": [";
constexpr std::string_view kRecordPrefix = "    ";
constexpr std::string_view kIndent = "  ";
constexpr std::string_view kJournalSuffix = ".journal";

// A record's text in the state file, with what separates it from the one before.
std::string recordText(const jsonx::Value& record, size_t index) {
  std::string out(index == 0 ? "\n" : ",\n");
  out += kRecordPrefix;
  out += jsonx::MarshalIndent(record, kRecordPrefix, kIndent);
  return out;
}

// The state file of `shell` (a result without records) cut where its list of records opens.
std::pair<std::string, std::string> splitAtSteps(const ExecutionResult& shell) {
  std::string text = jsonx::MarshalIndent(EncodeResult(shell), "", kIndent);
  // No string can hold the quotes unescaped: the first match is the list.
  const size_t at = text.find(std::string(kStepsOpen) + "]") + kStepsOpen.size();
  return {text.substr(0, at), text.substr(at)};
}

// A journal line: the records from index `from` on, which replace those the state had from
// there, and the closing fields when `fields` are final.
struct journalLine {
  int64_t from = 0;
  std::vector<StepResult> steps;
  int64_t elapsed = 0;
  bool end = false;
  bool success = false;
  std::string reason;
  std::map<std::string, std::string> outputs;
};

// The state that the journal's complete lines describe, or none when its first line names no
// run. A line cut short by the end of the writer is left out, as is everything after a line
// that cannot be read.
std::optional<ExecutionResult> replayJournal(std::string_view data) {
  ExecutionResult out;
  size_t eol = data.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  auto header = jsonx::UnmarshalRecord(data.substr(0, eol), jsonx::DecodePolicy::kLenient, "workflow.StateJournal",
                                       [&](jsonx::ObjectReader& r) {
                                         r.Read("workflow", &out.Workflow);
                                         r.Read("definition_fingerprint", &out.DefinitionFingerprint);
                                       });
  if (header || out.Workflow.empty()) return std::nullopt;
  bool ended = false;
  for (size_t pos = eol + 1; (eol = data.find('\n', pos)) != std::string_view::npos; pos = eol + 1) {
    journalLine line;
    auto err = jsonx::UnmarshalRecord(data.substr(pos, eol - pos), jsonx::DecodePolicy::kLenient,
                                      "workflow.StateJournal", [&](jsonx::ObjectReader& r) {
                                        r.Read("from", &line.from);
                                        jsonx::ReadRecordList(r, "steps", "workflow.StepResult", &line.steps, readStep);
                                        r.Read("elapsed_time", &line.elapsed).Read("end", &line.end);
                                        r.Read("success", &line.success).Read("resume_blocked_reason", &line.reason);
                                        r.Read("outputs", &line.outputs);
                                      });
    if (err || line.from < 0 || static_cast<size_t>(line.from) > out.Steps.size()) break;
    out.Steps.resize(static_cast<size_t>(line.from));
    std::move(line.steps.begin(), line.steps.end(), std::back_inserter(out.Steps));
    out.ElapsedTime = line.elapsed;
    ended = line.end;
    out.Success = line.success;
    out.ResumeBlockedReason = std::move(line.reason);
    out.Outputs = std::move(line.outputs);
  }
  if (!ended) {
    out.Success = false;
    out.ResumeBlockedReason = resumeBlockedReason(out.Steps);
    out.Outputs.clear();
  }
  return out;
}

}  // namespace

jsonx::Value EncodeResult(const ExecutionResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("workflow", r.Workflow);
  v.AppendMember("definition_fingerprint", r.DefinitionFingerprint);
  v.AppendMember("steps", jsonx::ArrayOf(r.Steps, encodeStep));
  v.AppendMember("success", r.Success);
  v.SetOmitEmpty("resume_blocked_reason", r.ResumeBlockedReason);
  v.AppendMember("elapsed_time", jsonx::Value::Int(r.ElapsedTime));
  v.SetOmitEmpty("outputs", jsonx::ObjectSorted(r.Outputs));
  return v;
}

errs::Result<ExecutionResult> DecodeResult(std::string_view data) {
  ExecutionResult out;
  auto err = jsonx::UnmarshalRecord(
      data, jsonx::DecodePolicy::kLenient, "workflow.ExecutionResult", [&](jsonx::ObjectReader& r) {
        r.Read("workflow", &out.Workflow).Read("definition_fingerprint", &out.DefinitionFingerprint);
        jsonx::ReadRecordList(r, "steps", "workflow.StepResult", &out.Steps, readStep);
        r.Read("success", &out.Success).Read("resume_blocked_reason", &out.ResumeBlockedReason);
        r.Read("elapsed_time", &out.ElapsedTime);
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
  if (auto journal = runctx::FilesystemFrom(c)->ReadFile(path + std::string(kJournalSuffix)); journal.ok()) {
    if (auto replayed = replayJournal(*journal)) return std::optional<ExecutionResult>(std::move(*replayed));
  }
  auto data = runctx::FilesystemFrom(c)->ReadFile(path);
  if (!data.ok()) {
    if (errs::Is(data.error(), errs::ErrNotExist)) return std::optional<ExecutionResult>();
    return errs::Errorf("read workflow state: %w", data.error());
  }
  auto result = DecodeResult(*data);
  if (!result.ok()) return errs::Errorf("parse workflow state: %w", result.error());
  return std::optional<ExecutionResult>(std::move(result).value());
}

errs::Result<std::string> definitionFingerprint(const Definition& def) {
  return "sha256:" + hashx::Sum256Hex(jsonx::Marshal(EncodeDefinition(def)));
}

std::optional<std::string> blockingReason(const StepResult& step) {
  if (step.Status != "error" || step.Skipped) return std::nullopt;
  if (step.FailureReason == "output_error") {
    return textx::Sprintf("step %s completed its command but output extraction failed; inspect remote side effects",
                          step.Path);
  }
  if (!step.RetryEnabled) {
    return textx::Sprintf("step %s failed without an explicit retry policy; inspect remote side effects", step.Path);
  }
  return std::nullopt;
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

const std::string& StateSaver::blockedReason(const ExecutionResult& result, size_t from, const StepResult* running) {
  // The records before `from` are as last saved: the one found among them still holds, unless
  // the blocking record itself is among those that changed, and then all are looked at again.
  size_t first = from;
  if (blocking_ != std::string::npos && blocking_ >= from) {
    blocking_ = std::string::npos;
    reason_.clear();
    first = 0;
  }
  for (size_t i = result.Steps.size(); i-- > first;) {
    if (auto reason = blockingReason(result.Steps[i])) {
      blocking_ = i;
      reason_ = std::move(*reason);
      break;
    }
  }
  if (running != nullptr) {
    if (auto reason = blockingReason(*running)) {
      running_reason_ = std::move(*reason);
      return running_reason_;
    }
  }
  return reason_;
}

errs::Error StateSaver::Save(const ExecutionResult& result, const StepResult* running, size_t changed) {
  const size_t from = started_ ? std::min(changed, starts_.size()) : 0;
  Fields fields;
  fields.reason = &blockedReason(result, from, running);
  fields.elapsed = result.ElapsedTime;
  errs::Error err = started_ ? update(result, running, from, fields) : start(result, running, fields);
  // A save that failed part-way leaves the files as they are; the next one starts again.
  if (err) started_ = false;
  return err;
}

errs::Error StateSaver::Finish(const ctx::Context& c, const ExecutionResult& result, size_t changed) {
  Fields fields;
  fields.success = result.Success;
  fields.reason = &result.ResumeBlockedReason;
  fields.elapsed = result.ElapsedTime;
  fields.outputs = &result.Outputs;
  if (started_) {
    errs::Error err = update(result, nullptr, std::min(changed, starts_.size()), fields);
    if (!err) err = state_.Sync();
    if (!err) err = removeJournal();
    started_ = false;
    if (!err) return {};
  }
  // Written whole, as SaveState writes it; a journal of an earlier run goes only once the
  // state it would complete has been replaced.
  if (errs::Error err = SaveState(c, path_, &result)) return err;
  if (errs::Error err = openRoot()) return err;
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

errs::Error StateSaver::start(const ExecutionResult& result, const StepResult* running, const Fields& fields) {
  if (errs::Error err = openRoot()) return err;
  ExecutionResult shell;
  shell.Workflow = result.Workflow;
  shell.DefinitionFingerprint = result.DefinitionFingerprint;
  const std::string head = splitAtSteps(shell).first;
  starts_.clear();
  end_ = static_cast<int64_t>(head.size());
  state_size_ = 0;
  journal_size_ = 0;
  // The journal first, naming this run and replacing that of any run before: from here on it
  // is what a reader completes the state from, the state file being written in place.
  state_ = {};
  journal_ = {};
  jsonx::Value header = jsonx::Value::EmptyObject();
  header.AppendMember("workflow", result.Workflow);
  header.AppendMember("definition_fingerprint", result.DefinitionFingerprint);
  const std::string first = jsonx::Marshal(header) + "\n";
  if (auto err = root_.AtomicWrite(journal_name_, first, kStateFileMode)) return err;
  auto journal = root_.OpenUpdate(journal_name_);
  if (!journal.ok()) return journal.error();
  journal_ = std::move(journal).value();
  journal_size_ = static_cast<int64_t>(first.size());
  if (auto err = root_.AtomicWrite(name_, head, kStateFileMode)) return err;
  auto state = root_.OpenUpdate(name_);
  if (!state.ok()) return state.error();
  state_ = std::move(state).value();
  state_size_ = static_cast<int64_t>(head.size());
  started_ = true;
  return update(result, running, 0, fields);
}

errs::Error StateSaver::update(const ExecutionResult& result, const StepResult* running, size_t from,
                               const Fields& fields) {
  const size_t count = result.Steps.size();
  jsonx::Value line = jsonx::Value::EmptyObject();
  line.AppendMember("from", jsonx::Value::Uint(from));
  jsonx::Value records = jsonx::Value::EmptyArray();
  std::string text;
  const int64_t at = from < starts_.size() ? starts_[from] : end_;
  starts_.resize(from);
  auto add = [&](const StepResult& rec, size_t index) {
    jsonx::Value v = encodeStep(rec);
    text += recordText(v, index);
    records.Append(std::move(v));
  };
  for (size_t i = from; i < count; ++i) {
    starts_.push_back(at + static_cast<int64_t>(text.size()));
    add(result.Steps[i], i);
  }
  const int64_t end = at + static_cast<int64_t>(text.size());
  if (running != nullptr) add(*running, count);
  line.AppendMember("steps", std::move(records));
  line.AppendMember("elapsed_time", jsonx::Value::Int(fields.elapsed));
  ExecutionResult closing;
  closing.Success = fields.success;
  closing.ResumeBlockedReason = *fields.reason;
  closing.ElapsedTime = fields.elapsed;
  if (fields.outputs != nullptr) {
    closing.Outputs = *fields.outputs;
    line.AppendMember("end", true);
    line.AppendMember("success", fields.success);
    line.SetOmitEmpty("resume_blocked_reason", *fields.reason);
    line.SetOmitEmpty("outputs", jsonx::ObjectSorted(*fields.outputs));
  }
  if (count > 0 || running != nullptr) text += "\n" + std::string(kIndent);
  text += splitAtSteps(closing).second;

  // The journal first: whatever happens to the state file after it, the journal holds it.
  const std::string entry = jsonx::Marshal(line) + "\n";
  if (auto err = journal_.WriteAt(journal_size_, entry)) return err;
  if (auto err = journal_.Sync()) return err;
  journal_size_ += static_cast<int64_t>(entry.size());
  if (auto err = state_.WriteAt(at, text)) return err;
  const int64_t size = at + static_cast<int64_t>(text.size());
  if (size < state_size_) {
    if (auto err = state_.Truncate(size)) return err;
  }
  state_size_ = size;
  end_ = end;
  return {};
}

}  // namespace vantor::workflow
