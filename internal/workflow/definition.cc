#include "internal/workflow/definition.h"

#include <chrono>
#include <functional>
#include <utility>

#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/workflow/gate.h"
#include "internal/validation/listing_text.h"

namespace vantor::workflow {

namespace {

constexpr timex::Duration kMaxPolicyDuration = std::chrono::hours(24);

bool isBlank(std::string_view s) { return textx::TrimSpace(s).empty(); }

// A step list: each element decodes itself, and its failure stops the whole decoding.
void readSteps(jsonx::ObjectReader& r, std::string_view name, std::optional<std::vector<Step>>* out, ContextGate& gate) {
  const jsonx::Value* v = r.Field(name);
  if (v == nullptr) return;
  if (v->is_null()) {
    out->reset();
    return;
  }
  if (!v->is_array()) {
    r.Fail(name, r.TypeError(name, *v, "[]workflow.Step"));
    return;
  }
  std::vector<Step> steps;
  steps.reserve(v->size());
  for (const jsonx::Value& item : v->items()) {
    if (gate.stop()) {
      r.Fail(name, gate.Err(), true);
      return;
    }
    auto step = UnmarshalStep(item);
    if (!step.ok()) {
      r.Fail(name, step.error(), true);
      return;
    }
    steps.push_back(std::move(step).value());
  }
  *out = std::move(steps);
}

void readStepList(jsonx::ObjectReader& r, std::string_view name, std::vector<Step>* out, ContextGate& gate) {
  std::optional<std::vector<Step>> steps;
  readSteps(r, name, &steps, gate);
  *out = steps ? std::move(*steps) : std::vector<Step>();
}

void readParam(jsonx::ObjectReader& r, Param& p) {
  r.Read("name", &p.Name).Read("required", &p.Required).Read("default", &p.Default);
}

void readWorkflow(jsonx::ObjectReader& r, Workflow* wf, ContextGate& gate) {
  r.Read("name", &wf->Name).Read("description", &wf->Description).Read("private", &wf->Private);
  jsonx::ReadRecordList(r, "params", "workflow.Param", &wf->Params, readParam);
  r.Read("env", &wf->Env);
  readStepList(r, "before_all", &wf->BeforeAll, gate);
  readSteps(r, "steps", &wf->Steps, gate);
  readStepList(r, "after_all", &wf->AfterAll, gate);
  readStepList(r, "on_error", &wf->OnError, gate);
}

void readRetry(jsonx::ObjectReader& r, std::optional<RetryPolicy>* out) {
  constexpr std::string_view kName = "retry";
  const jsonx::Value* v = r.Field(kName);
  if (v == nullptr || v->is_null()) return;
  RetryPolicy p;
  jsonx::ObjectReader pr(*v, r, kName, "workflow.RetryPolicy");
  pr.Read("max_attempts", &p.MaxAttempts);
  pr.Read("delay", &p.Delay);
  if (auto err = pr.Finish()) {
    r.Fail(kName, err);
    return;
  }
  *out = std::move(p);
}

void readTimeout(jsonx::ObjectReader& r, std::optional<std::string>* out) {
  constexpr std::string_view kName = "timeout";
  const jsonx::Value* v = r.Field(kName);
  if (v == nullptr || v->is_null()) return;
  if (v->is_string()) {
    *out = v->string_value();
  } else {
    r.Fail(kName, r.TypeError(kName, *v, "string"));
  }
}

// One JSON value and nothing but white space after it.
errs::Result<jsonx::Value> decodeOne(std::string_view data, ContextGate& gate) {
  jsonx::Decoder dec(data);
  dec.SetStop(gate.Asker());
  auto v = dec.Decode();
  if (!v.ok()) return v.error();
  if (!textx::TrimSpace(dec.Rest()).empty()) return errs::New("trailing data");
  return std::move(v).value();
}

errs::Error decodeEnvelope(const jsonx::Value& v, std::map<std::string, Workflow>* out, ContextGate& gate) {
  jsonx::ObjectReader r(v, jsonx::DecodePolicy::kStrict, "workflow.definitionEnvelope");
  if (const jsonx::Value* ws = r.Field("workflows"); ws != nullptr && !ws->is_null()) {
    if (!ws->is_object()) {
      r.Fail("workflows", r.TypeError("workflows", *ws, "map[string]workflow.Workflow"));
    } else {
      for (const jsonx::Member& m : ws->members()) {
        Workflow wf;
        jsonx::ObjectReader wr(m.value, r, "workflows", "workflow.Workflow");
        readWorkflow(wr, &wf, gate);
        if (auto err = wr.Finish()) {
          r.Fail("workflows", err);
          break;
        }
        (*out)[m.key] = std::move(wf);
      }
    }
  }
  return r.Finish();
}

jsonx::Value stringMap(const std::map<std::string, std::string>& m) { return jsonx::ObjectSorted(m); }

jsonx::Value encodeStep(const Step& s) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.SetOmitEmpty("name", s.Name);
  v.SetOmitEmpty("run", s.Run);
  v.SetOmitEmpty("command", s.Command);
  v.SetOmitEmpty("workflow", s.Workflow);
  v.SetOmitEmpty("continue_on", s.ContinueOn);
  v.SetOmitEmpty("if", s.If);
  v.SetOmitEmpty("condition", s.Condition);
  v.SetOmitEmpty("with", stringMap(s.With));
  v.SetOmitEmpty("outputs", stringMap(s.Outputs));
  if (s.Retry) {
    v.AppendMember("retry", jsonx::Value::EmptyObject()
                                .AppendMember("max_attempts", jsonx::Value::Int(s.Retry->MaxAttempts))
                                .AppendMember("delay", s.Retry->Delay));
  }
  if (s.Timeout) v.AppendMember("timeout", *s.Timeout);
  v.SetOmitEmpty("value_checks", s.ValueChecks);
  return v;
}

jsonx::Value encodeSteps(const std::vector<Step>& steps) { return jsonx::ArrayOf(steps, encodeStep); }

jsonx::Value encodeWorkflow(const Workflow& w) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.SetOmitEmpty("name", w.Name);
  v.SetOmitEmpty("description", w.Description);
  v.SetOmitEmpty("private", w.Private);
  v.SetOmitEmpty("params", jsonx::ArrayOf(w.Params, [](const Param& p) {
                   jsonx::Value pv = jsonx::Value::EmptyObject();
                   pv.AppendMember("name", p.Name);
                   pv.AppendMember("required", p.Required);
                   pv.SetOmitEmpty("default", p.Default);
                   return pv;
                 }));
  v.SetOmitEmpty("env", stringMap(w.Env));
  v.SetOmitEmpty("before_all", encodeSteps(w.BeforeAll));
  v.AppendMember("steps", w.Steps ? encodeSteps(*w.Steps) : jsonx::Value());
  v.SetOmitEmpty("after_all", encodeSteps(w.AfterAll));
  v.SetOmitEmpty("on_error", encodeSteps(w.OnError));
  return v;
}

}  // namespace

std::string Step::Action() const { return isBlank(Run) ? Command : Run; }
std::string Step::Predicate() const { return isBlank(If) ? Condition : If; }
bool Step::HandlesValues() const { return ValueChecks == kValueChecksGuard; }

const std::vector<Step>& Workflow::MainSteps() const {
  static const std::vector<Step> kNone;
  return Steps ? *Steps : kNone;
}

errs::Result<Step> UnmarshalStep(const jsonx::Value& raw) {
  if (raw.is_null()) return errs::New("step must be a string or object, not null");
  Step s;
  if (raw.is_string()) {
    s.Run = raw.string_value();
    return s;
  }
  jsonx::ObjectReader r(raw, jsonx::DecodePolicy::kStrict, "workflow.stepAlias");
  r.Read("name", &s.Name)
      .Read("run", &s.Run)
      .Read("command", &s.Command)
      .Read("workflow", &s.Workflow)
      .Read("continue_on", &s.ContinueOn)
      .Read("if", &s.If)
      .Read("condition", &s.Condition)
      .Read("with", &s.With)
      .Read("outputs", &s.Outputs)
      .Read("value_checks", &s.ValueChecks);
  readRetry(r, &s.Retry);
  readTimeout(r, &s.Timeout);
  if (auto err = r.Finish()) return errs::Errorf("step must be a string or object: %w", err);
  // The members as written: only the exact keys count here, as in a map of raw values.
  for (std::string_view key : {"retry", "timeout"}) {
    const jsonx::Value* v = raw.Find(key);
    if (v != nullptr && v->is_null()) {
      return errs::Errorf("%s must not be null; omit it or provide an explicit policy", key);
    }
  }
  if (isBlank(s.Run) && !s.Command.empty()) s.Run = s.Command;
  if (isBlank(s.If) && !s.Condition.empty()) s.If = s.Condition;
  return s;
}

namespace {

errs::Result<Definition> parseDefinition(std::string_view data, const std::string& path, ContextGate& gate) {
  auto v = decodeOne(data, gate);
  if (gate.Err()) return gate.Err();
  if (!v.ok()) return errs::Errorf("parse workflow JSON: %w", v.error());
  Definition def;
  const bool envelope = !decodeEnvelope(*v, &def.Workflows, gate) && !def.Workflows.empty();
  if (gate.Err()) return gate.Err();
  if (envelope) {
    for (auto& [key, wf] : def.Workflows) wf.Name = textx::TrimSpace(key);
    return def;
  }
  def.Workflows.clear();
  Workflow wf;
  jsonx::ObjectReader r(*v, jsonx::DecodePolicy::kStrict, "workflow.Workflow");
  readWorkflow(r, &wf, gate);
  if (gate.Err()) return gate.Err();
  if (auto err = r.Finish()) return errs::Errorf("parse workflow JSON: %w", err);
  std::string name = textx::TrimSpace(wf.Name);
  if (name.empty()) {
    std::string base = pathx::Base(path);
    name = base.substr(0, base.size() - pathx::Ext(base).size());
  }
  wf.Name = name;
  def.Workflows[name] = std::move(wf);
  return def;
}

}  // namespace

errs::Result<Definition> ParseDefinition(std::string_view data, const std::string& path) {
  ContextGate gate(nullptr);
  return parseDefinition(data, path, gate);
}

errs::Result<Definition> LoadDefinition(const ctx::Context& c, const std::string& path) {
  auto data = runctx::FilesystemFrom(c)->ReadFile(path);
  if (!data.ok()) return errs::Errorf("load workflow: %w", data.error());
  // A byte-order mark an editor wrote is dropped; text in another encoding is refused, naming
  // the file and the byte, instead of running its commands with U+FFFD in them.
  auto text = validation::UserJSONText(std::move(data).value(), path);
  if (!text.ok()) return errs::Errorf("load workflow: %w", text.error());
  // A signal ends the decoding of a long file where it is.
  ContextGate gate(&c);
  return parseDefinition(*text, path, gate);
}

errs::Result<Selected> SelectWorkflow(const Definition& def, std::string_view implied, std::string_view requested) {
  if (def.Workflows.empty()) return errs::New("workflow file must define at least one workflow");
  auto pick = [&](const std::map<std::string, Workflow>::const_iterator& it) {
    Selected s{it->first, it->second};
    s.Flow.Name = it->first;
    return s;
  };
  if (!requested.empty()) {
    auto it = def.Workflows.find(std::string(requested));
    if (it == def.Workflows.end()) return errs::Errorf("workflow %q not found", requested);
    return pick(it);
  }
  if (!implied.empty()) {
    if (auto it = def.Workflows.find(std::string(implied)); it != def.Workflows.end()) return pick(it);
  }
  if (def.Workflows.size() == 1) return pick(def.Workflows.begin());
  std::vector<std::string> names;
  names.reserve(def.Workflows.size());
  for (const auto& [key, wf] : def.Workflows) names.push_back(key);
  return errs::Errorf("workflow name is required; available workflows: %s", textx::Join(names, ", "));
}

errs::Result<timex::Duration> parsePolicyDuration(std::string_view text) {
  auto d = timex::ParseDuration(text);
  if (!d.ok() || d->count() <= 0 || *d > kMaxPolicyDuration) {
    return errs::Errorf("must be a positive duration no greater than %s", timex::FormatDuration(kMaxPolicyDuration));
  }
  return *d;
}

jsonx::Value EncodeDefinition(const Definition& def) {
  jsonx::Value workflows = jsonx::Value::EmptyObject();
  for (const auto& [key, wf] : def.Workflows) workflows.AppendMember(key, encodeWorkflow(wf));
  return jsonx::Value::EmptyObject().AppendMember("workflows", std::move(workflows));
}

}  // namespace vantor::workflow
