#include "internal/validation/check_result.h"

namespace vantor::validation {

jsonx::Value ToJSON(const CheckResult& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("id", r.ID);
  o.AppendMember("severity", r.Severity);
  if (!r.Locale.empty()) o.AppendMember("locale", r.Locale);
  if (!r.Field.empty()) o.AppendMember("field", r.Field);
  o.AppendMember("message", r.Message);
  if (!r.Remediation.empty()) o.AppendMember("remediation", r.Remediation);
  return o;
}

}  // namespace vantor::validation
