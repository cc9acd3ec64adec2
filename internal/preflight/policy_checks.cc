#include <utility>

#include "internal/preflight/permission_checks.h"
#include "internal/preflight/permission_tables.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/target_sdk_policy.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

std::vector<Finding> scanPolicy(scanContext& c) {
  std::vector<Finding> out = checkTargetSDKFloor(c);
  for (std::vector<Finding> more : {checkUploadFormat(c), checkRestrictedServices(c), checkFamiliesExposure(c)}) {
    for (Finding& f : more) out.push_back(std::move(f));
  }
  return out;
}

std::vector<Finding> checkTargetSDKFloor(const scanContext& c) {
  if (!c.manifest) return {};
  const Manifest& m = *c.manifest;
  // Scan validated the options before opening the archive, so this cannot fail.
  auto policy = targetSDKPolicy(c.opts, &m);
  if (!policy.ok()) return {};
  std::vector<Finding> out;
  if (!policy->Exempt) {
    Finding f;
    f.Check = "target_sdk";
    f.Ref = std::string(kTargetAPIGuideURL);
    if (m.TargetSdk == 0) {
      f.Severity = std::string(SeverityWarning);
      f.Message = "targetSdkVersion could not be determined from the manifest";
      f.Hint = "Play requires an explicit target API level; check your <uses-sdk> or Gradle configuration";
      out.push_back(std::move(f));
    } else if (m.TargetSdk < policy->Minimum) {
      f.Severity = std::string(SeverityError);
      f.Message =
          textx::Sprintf("targetSdkVersion %d is below the Play minimum of %d for %s submissions (effective %s)",
                         m.TargetSdk, policy->Minimum, policy->AppType, policy->EffectiveDate);
      f.Hint = "Play blocks uploads below the current target API requirement; raise targetSdk and retest";
      out.push_back(std::move(f));
    }
  }
  if (m.MinSdk >= 1 && m.MinSdk <= 20) {
    Finding f;
    f.Check = "min_sdk";
    f.Severity = std::string(SeverityInfo);
    f.Message = textx::Sprintf("minSdkVersion %d supports devices below Android 5.0", m.MinSdk);
    f.Hint = "these versions have negligible share and no security updates; raising minSdk cuts build and test cost";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Finding> checkUploadFormat(const scanContext& c) {
  if (c.format != "apk") return {};
  Finding f;
  f.Check = "upload_format";
  f.Severity = std::string(SeverityInfo);
  f.Message = "scanned artifact is an APK";
  f.Hint =
      "new apps on Play must be published as Android App Bundles; APKs are accepted only for existing apps and "
      "internal sharing";
  f.Ref = std::string(kAppBundleGuideURL);
  return {std::move(f)};
}

std::vector<Finding> checkRestrictedServices(const scanContext& c) {
  if (!c.manifest) return {};
  std::vector<Finding> out;
  for (const Component& comp : c.manifest->Application.Components) {
    const restrictedServiceRow* row = findRestrictedService(comp.Permission);
    if (!row) continue;
    Finding f;
    f.Check = "restricted_service";
    f.Severity = std::string(SeverityWarning);
    f.Message = textx::Sprintf("%s declares a %s", comp.Name, row->Label);
    f.Entry = comp.Name;
    f.Hint = std::string(row->Hint);
    f.Ref = std::string(row->Ref);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Finding> checkFamiliesExposure(scanContext& c) {
  if (c.sdksInCategory("ads").empty()) return {};
  Finding f;
  f.Check = "families_policy";
  f.Severity = std::string(SeverityInfo);
  f.Message = "app serves ads";
  f.Hint =
      "if the app targets children, ads must come from a Google-certified ad SDK and no personalised ads or AD_ID "
      "may be used";
  f.Ref = std::string(kFamiliesAdsURL);
  return {std::move(f)};
}

}  // namespace vantor::preflight
