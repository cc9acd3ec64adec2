#include "internal/preflight/target_sdk_policy.h"

#include <tuple>

#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

struct appTypeFeature {
  std::string_view feature;
  std::string_view app_type;
};

// Consulted in this order; the first row with a matching required feature decides.
constexpr appTypeFeature kAppTypeFeatures[] = {
    {"android.hardware.type.watch", "wear"},  {"android.hardware.type.automotive", "automotive"},
    {"android.software.leanback", "tv"},      {"android.software.xr.api.spatial", "xr"},
    {"android.software.xr.api.openxr", "xr"},
};

struct targetSDKMinimum {
  std::string_view app_type;
  int64_t minimum;
};

constexpr targetSDKMinimum kTargetSDKMinimums[] = {
    {"mobile", 36}, {"wear", 35}, {"automotive", 35}, {"tv", 34}, {"xr", 34}, {"private", 0},
};

}  // namespace

std::pair<std::string, std::string> detectAppType(const Manifest& manifest) {
  for (const appTypeFeature& row : kAppTypeFeatures) {
    for (const ManifestFeature& f : manifest.Features) {
      if (f.Name == row.feature && (!f.Required || *f.Required)) {
        return {std::string(row.app_type), std::string(row.feature)};
      }
    }
  }
  return {};
}

errs::Result<TargetSDKPolicy> targetSDKPolicy(const Options& opts, const Manifest* manifest) {
  std::string app_type = textx::ToLower(textx::TrimSpace(opts.AppType));
  std::string detected_from;
  if (app_type.empty() && manifest) std::tie(app_type, detected_from) = detectAppType(*manifest);
  if (app_type.empty()) app_type = "mobile";
  const targetSDKMinimum* row = nullptr;
  for (const targetSDKMinimum& m : kTargetSDKMinimums) {
    if (m.app_type == app_type) row = &m;
  }
  if (!row) return errs::New("--app-type must be mobile, wear, automotive, tv, xr or private");
  if (opts.MinTargetSDK < 0) return errs::New("--min-target-sdk must be non-negative");

  TargetSDKPolicy policy;
  policy.AppType = app_type;
  policy.Minimum = row->minimum;
  policy.EffectiveDate = kTargetSDKEffectiveDate;
  policy.Source = kTargetAPIGuideURL;
  policy.Exempt = app_type == "private";
  policy.DetectedFrom = detected_from;
  if (opts.MinTargetSDK > 0) {
    policy.Minimum = opts.MinTargetSDK;
    policy.Override = true;
    policy.Exempt = false;
  }
  return policy;
}

}  // namespace vantor::preflight
