// The result records of an offline scan: findings with their severities, one run record per
// registered scanner, the applicable target-SDK policy, and the report that gathers them,
// with their JSON forms (snake_case keys, in field order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/jsonx/value.h"

namespace vantor::preflight {

// "info" < "warning" < "error"; any other text ranks below all three.
using Severity = std::string;
inline constexpr std::string_view SeverityInfo = "info";
inline constexpr std::string_view SeverityWarning = "warning";
inline constexpr std::string_view SeverityError = "error";

// info 1, warning 2, error 3, anything else 0.
int severityRank(std::string_view severity);

// One result of a check. Scanners leave Scanner empty; the driver sets it.
struct Finding {
  std::string Scanner{};
  std::string Check{};  // lower case with underscores, e.g. "page_alignment"
  preflight::Severity Severity{};
  std::string Message{};
  std::string Entry{};  // the archive entry or file concerned; may be empty
  std::string Hint{};
  std::string Ref{};  // address of the policy or guide page
};

// What happened to one registered scanner.
struct ScannerRun {
  std::string ID{};
  int64_t Findings = 0;  // 0 when skipped
  bool Skipped = false;
  std::string Reason{};  // why it was skipped
};

// The submission policy for the target API level that applies to the scanned app.
struct TargetSDKPolicy {
  std::string AppType{};  // mobile, wear, automotive, tv, xr or private
  int64_t Minimum = 0;
  std::string EffectiveDate{};
  std::string Source{};        // address of the guide page on the requirement
  bool Override = false;       // the minimum came from the options
  bool Exempt = false;         // private apps without an override
  std::string DetectedFrom{};  // the uses-feature name that decided the app type
};

// The result of one scan.
struct Report {
  std::string Path{};    // the archive path as given
  std::string Format{};  // "aab", "apk" or "unknown"
  std::string Package{};
  int64_t VersionCode = 0;
  std::string VersionName{};
  int64_t MinSdk = 0;
  int64_t TargetSdk = 0;
  preflight::TargetSDKPolicy TargetSDKPolicy{};
  std::vector<Finding> Findings{};  // registry order, then each scanner's own order
  int64_t Infos = 0;
  int64_t Warnings = 0;
  int64_t Errors = 0;
  std::vector<ScannerRun> Scanners{};  // one per registered scanner, registry order
  std::vector<std::string> Checks{};   // IDs of the scanners that ran
  int64_t TotalSize = 0;               // sum of the entries' compressed sizes

  bool HasErrors() const { return Errors > 0; }
  // Some finding ranks at least as high as the threshold (an unknown threshold ranks 0, so
  // any finding qualifies).
  bool AtOrAbove(std::string_view severity) const;
  // The findings of one scanner, in report order.
  std::vector<Finding> FindingsFor(std::string_view scanner) const;
};

jsonx::Value ToJSON(const Finding& f);
jsonx::Value ToJSON(const ScannerRun& r);
jsonx::Value ToJSON(const TargetSDKPolicy& p);
// findings and checks_run are null when empty.
jsonx::Value ToJSON(const Report& r);

}  // namespace vantor::preflight
