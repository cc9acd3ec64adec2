// The release-readiness report that the readiness commands fill with checks, its summary
// counters and its JSON form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/jsonx/value.h"

namespace vantor::validation {

// A check's state: one of the four texts below (any other text is kept but counted nowhere).
using ReadinessState = std::string;
inline constexpr std::string_view kStateBlocking = "blocking";
inline constexpr std::string_view kStateWarning = "warning";
inline constexpr std::string_view kStateInfo = "info";
inline constexpr std::string_view kStateManual = "manual";

struct ReadinessCheck {
  std::string ID{};
  std::string Section{};
  ReadinessState State{};
  std::string Locale{};
  std::string Field{};
  std::string Message{};
  std::string Remediation{};
  std::map<std::string, jsonx::Value> Details{};

  bool operator==(const ReadinessCheck& other) const = default;
};

struct ReadinessSummary {
  int64_t Blocking = 0;
  int64_t Warnings = 0;
  int64_t Info = 0;
  int64_t Manual = 0;
  bool Ready = false;

  bool operator==(const ReadinessSummary& other) const = default;
};

struct ReadinessReport {
  std::string PackageName{};
  std::string Track{};
  std::string Artifact{};
  bool Offline = false;
  std::optional<std::vector<ReadinessCheck>> Checks{};  // nullopt until a list is set (written as null)
  ReadinessSummary Summary;

  // Appends the check, counts it under its state (exact text) and sets Ready to whether no
  // check is blocking.
  void AddCheck(ReadinessCheck check);
  // "Readiness complete: %d blocking, %d warning, %d info, %d manual follow-up".
  std::string SummaryLine() const;
};

// {"id", "section", "state", "locale", "field", "message", "remediation", "details"}; locale,
// field, remediation and details are left out when empty; details keys sorted.
jsonx::Value ToJSON(const ReadinessCheck& check);
// {"blocking", "warnings", "info", "manual", "ready"}.
jsonx::Value ToJSON(const ReadinessSummary& summary);
// {"packageName", "track", "artifact", "offline", "checks", "summary"}; track and artifact are
// left out when empty, offline when false; checks is null while no list was set.
jsonx::Value ToJSON(const ReadinessReport& report);

}  // namespace vantor::validation
