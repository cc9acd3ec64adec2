// The submission policy for the target API level: which app type applies (given, detected
// from required uses-feature entries, or mobile), its minimum target SDK, and overrides.
#pragma once

#include <string>
#include <utility>

#include "internal/errs/errors.h"
#include "internal/preflight/manifest.h"
#include "internal/preflight/options.h"
#include "internal/preflight/report.h"

namespace vantor::preflight {

inline constexpr std::string_view kTargetSDKEffectiveDate = "2026-08-31";
inline constexpr std::string_view kTargetAPIGuideURL =
    "https://developer.android.com/google/play/requirements/target-sdk";

// The policy for the options' AppType and MinTargetSDK and, when given, the manifest.
// Failures: "--app-type must be mobile, wear, automotive, tv, xr or private" (checked
// first) and "--min-target-sdk must be non-negative".
errs::Result<TargetSDKPolicy> targetSDKPolicy(const Options& opts, const Manifest* manifest);

// The app type that the manifest's required features select, and the deciding feature;
// both empty when none does.
std::pair<std::string, std::string> detectAppType(const Manifest& manifest);

}  // namespace vantor::preflight
