#include "internal/workflow/state.h"

#include <utility>

#include "internal/hashx/sha256.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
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

std::string resumeBlockedReason(const std::vector<StepResult>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->Status != "error" || it->Skipped) continue;
    if (it->FailureReason == "output_error") {
      return textx::Sprintf("step %s completed its command but output extraction failed; inspect remote side effects",
                            it->Path);
    }
    if (!it->RetryEnabled) {
      return textx::Sprintf("step %s failed without an explicit retry policy; inspect remote side effects", it->Path);
    }
  }
  return "";
}

}  // namespace vantor::workflow
