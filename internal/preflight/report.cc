#include "internal/preflight/report.h"

#include <utility>

namespace vantor::preflight {

int severityRank(std::string_view severity) {
  if (severity == SeverityInfo) return 1;
  if (severity == SeverityWarning) return 2;
  if (severity == SeverityError) return 3;
  return 0;
}

bool Report::AtOrAbove(std::string_view severity) const {
  const int threshold = severityRank(severity);
  for (const Finding& f : Findings) {
    if (severityRank(f.Severity) >= threshold) return true;
  }
  return false;
}

std::vector<Finding> Report::FindingsFor(std::string_view scanner) const {
  std::vector<Finding> out;
  for (const Finding& f : Findings) {
    if (f.Scanner == scanner) out.push_back(f);
  }
  return out;
}

jsonx::Value ToJSON(const Finding& f) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("scanner", f.Scanner);
  obj.AppendMember("check", f.Check);
  obj.AppendMember("severity", f.Severity);
  obj.AppendMember("message", f.Message);
  if (!f.Entry.empty()) obj.AppendMember("entry", f.Entry);
  if (!f.Hint.empty()) obj.AppendMember("hint", f.Hint);
  if (!f.Ref.empty()) obj.AppendMember("ref", f.Ref);
  return obj;
}

jsonx::Value ToJSON(const ScannerRun& r) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("id", r.ID);
  obj.AppendMember("findings", r.Findings);
  if (r.Skipped) obj.AppendMember("skipped", true);
  if (!r.Reason.empty()) obj.AppendMember("reason", r.Reason);
  return obj;
}

jsonx::Value ToJSON(const TargetSDKPolicy& p) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("app_type", p.AppType);
  obj.AppendMember("minimum", p.Minimum);
  obj.AppendMember("effective_date", p.EffectiveDate);
  obj.AppendMember("source", p.Source);
  if (p.Override) obj.AppendMember("override", true);
  if (p.Exempt) obj.AppendMember("exempt", true);
  if (!p.DetectedFrom.empty()) obj.AppendMember("detected_from", p.DetectedFrom);
  return obj;
}

jsonx::Value ToJSON(const Report& r) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("path", r.Path);
  if (!r.Format.empty()) obj.AppendMember("format", r.Format);
  if (!r.Package.empty()) obj.AppendMember("package", r.Package);
  if (r.VersionCode != 0) obj.AppendMember("version_code", r.VersionCode);
  if (!r.VersionName.empty()) obj.AppendMember("version_name", r.VersionName);
  if (r.MinSdk != 0) obj.AppendMember("min_sdk", r.MinSdk);
  if (r.TargetSdk != 0) obj.AppendMember("target_sdk", r.TargetSdk);
  obj.AppendMember("target_sdk_policy", ToJSON(r.TargetSDKPolicy));
  obj.AppendMember("findings", r.Findings.empty() ? jsonx::Value() : jsonx::ArrayOf(r.Findings, [](const Finding& f) {
                     return ToJSON(f);
                   }));
  obj.AppendMember("infos", r.Infos);
  obj.AppendMember("warnings", r.Warnings);
  obj.AppendMember("errors", r.Errors);
  obj.AppendMember("scanners", jsonx::ArrayOf(r.Scanners, [](const ScannerRun& s) { return ToJSON(s); }));
  obj.AppendMember("checks_run", r.Checks.empty() ? jsonx::Value() : jsonx::ArrayOf(r.Checks));
  obj.AppendMember("total_size_bytes", r.TotalSize);
  return obj;
}

}  // namespace vantor::preflight
