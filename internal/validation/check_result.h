// The result record shared by every validation rule, and its JSON form.
#pragma once

#include <string>
#include <string_view>

#include "internal/jsonx/value.h"

namespace vantor::validation {

// A rule result's severity: one of the three texts below.
using Severity = std::string;
inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityWarning = "warning";
inline constexpr std::string_view kSeverityInfo = "info";

// One rule result. Locale is set only for listing texts; Field names the input the result is
// about; info results carry no remediation.
struct CheckResult {
  std::string ID{};
  std::string Severity{};  // a Severity
  std::string Locale{};
  std::string Field{};
  std::string Message{};
  std::string Remediation{};

  bool operator==(const CheckResult& other) const = default;
};

// {"id", "severity", "locale", "field", "message", "remediation"}; locale, field and
// remediation are left out when empty.
jsonx::Value ToJSON(const CheckResult& r);

}  // namespace vantor::validation
