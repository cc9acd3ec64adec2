#include "internal/validation/readiness.h"

#include "internal/textx/format.h"

namespace vantor::validation {

void ReadinessReport::AddCheck(ReadinessCheck check) {
  if (check.State == kStateBlocking) {
    ++Summary.Blocking;
  } else if (check.State == kStateWarning) {
    ++Summary.Warnings;
  } else if (check.State == kStateInfo) {
    ++Summary.Info;
  } else if (check.State == kStateManual) {
    ++Summary.Manual;
  }
  if (!Checks) Checks.emplace();
  Checks->push_back(std::move(check));
  Summary.Ready = Summary.Blocking == 0;
}

std::string ReadinessReport::SummaryLine() const {
  return textx::Sprintf("Readiness complete: %d blocking, %d warning, %d info, %d manual follow-up", Summary.Blocking,
                        Summary.Warnings, Summary.Info, Summary.Manual);
}

jsonx::Value ToJSON(const ReadinessCheck& c) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("id", c.ID);
  o.AppendMember("section", c.Section);
  o.AppendMember("state", c.State);
  if (!c.Locale.empty()) o.AppendMember("locale", c.Locale);
  if (!c.Field.empty()) o.AppendMember("field", c.Field);
  o.AppendMember("message", c.Message);
  if (!c.Remediation.empty()) o.AppendMember("remediation", c.Remediation);
  if (!c.Details.empty()) o.AppendMember("details", jsonx::ObjectSorted(c.Details));
  return o;
}

jsonx::Value ToJSON(const ReadinessSummary& s) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("blocking", s.Blocking);
  o.AppendMember("warnings", s.Warnings);
  o.AppendMember("info", s.Info);
  o.AppendMember("manual", s.Manual);
  o.AppendMember("ready", s.Ready);
  return o;
}

jsonx::Value ToJSON(const ReadinessReport& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("packageName", r.PackageName);
  if (!r.Track.empty()) o.AppendMember("track", r.Track);
  if (!r.Artifact.empty()) o.AppendMember("artifact", r.Artifact);
  if (r.Offline) o.AppendMember("offline", true);
  o.AppendMember("checks", r.Checks ? jsonx::ArrayOf(*r.Checks, [](const ReadinessCheck& c) { return ToJSON(c); })
                                    : jsonx::Value());
  o.AppendMember("summary", ToJSON(r.Summary));
  return o;
}

}  // namespace vantor::validation
