// The privacy scanner: analytics and advertising SDKs that the Data safety form must
// disclose, the advertising-ID permission against them, and cleartext traffic or backups
// enabled next to them.
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_checks.h"
#include "internal/preflight/sdk_index.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

bool isTrue(const std::optional<bool>& v) { return v.value_or(false); }

}  // namespace

std::vector<Finding> checkAdvertisingID(scanContext& c, bool ads_present, bool tracking_present) {
  if (!c.manifest) return {};
  const Manifest& m = *c.manifest;
  const std::string permission(kAdIDPermission);
  if (!m.HasPermission(kAdIDPermission)) {
    if ((ads_present || tracking_present) && m.TargetSdk > 32) {
      return {Finding{
          .Check = "advertising_id",
          .Severity = std::string(SeverityWarning),
          .Message = textx::Sprintf("an ads/attribution SDK is present but %s is not declared (targetSdk %d)",
                                    permission, m.TargetSdk),
          .Hint = "apps targeting Android 13+ must declare this permission to receive the advertising ID; without it "
                  "the SDK reads zeros",
          .Ref = std::string(kAdvertisingIDURL)}};
    }
    return {};
  }
  if (!ads_present && !tracking_present) {
    return {Finding{.Check = "advertising_id",
                    .Severity = std::string(SeverityInfo),
                    .Message = permission + " is declared but no ads or attribution SDK was detected",
                    .Hint = "remove the permission if the advertising ID is unused; declaring it commits you to a "
                            "Data safety disclosure",
                    .Ref = std::string(kDataSafetyURL)}};
  }
  return {};
}

std::vector<Finding> checkNetworkPrivacy(scanContext& c, const std::vector<std::string>& tracking,
                                         const std::vector<std::string>& ads) {
  if (!c.manifest || (tracking.empty() && ads.empty())) return {};
  const preflight::Application& app = c.manifest->Application;
  std::vector<Finding> out;
  if (isTrue(app.UsesCleartextTraffic)) {
    out.push_back(Finding{.Check = "insecure_transit",
                          .Severity = std::string(SeverityWarning),
                          .Message = "cleartext traffic is enabled while data-collecting SDKs are present",
                          .Hint = "the Data safety form asks whether data is encrypted in transit; cleartext "
                                  "contradicts that claim",
                          .Ref = std::string(kDataSafetyURL)});
  }
  if (isTrue(app.AllowBackup)) {
    out.push_back(Finding{.Check = "backup_exposure",
                          .Severity = std::string(SeverityInfo),
                          .Message = "allowBackup is enabled while data-collecting SDKs are present",
                          .Hint = "exclude analytics identifiers and tokens from backups via "
                                  "android:dataExtractionRules"});
  }
  return out;
}

std::vector<Finding> scanPrivacy(scanContext& c) {
  const std::vector<std::string> tracking = c.sdksInCategory(kSDKTracking);
  const std::vector<std::string> ads = c.sdksInCategory(kSDKAds);
  std::vector<Finding> out;
  if (!tracking.empty()) {
    out.push_back(Finding{.Check = "tracking_sdk",
                          .Severity = std::string(SeverityInfo),
                          .Message = "analytics/attribution SDK detected: " + textx::Join(tracking, ", "),
                          .Hint = "every data type these SDKs collect must be disclosed in the Data safety form, "
                                  "including data collected by the SDK itself",
                          .Ref = std::string(kDataSafetyURL)});
  }
  if (!ads.empty()) {
    out.push_back(Finding{.Check = "ads_sdk",
                          .Severity = std::string(SeverityInfo),
                          .Message = "advertising SDK detected: " + textx::Join(ads, ", "),
                          .Hint = "declare the app as containing ads in the Play Console and disclose ad-related data "
                                  "collection",
                          .Ref = std::string(kDataSafetyURL)});
  }
  for (Finding& f : checkAdvertisingID(c, !ads.empty(), !tracking.empty())) out.push_back(std::move(f));
  for (Finding& f : checkNetworkPrivacy(c, tracking, ads)) out.push_back(std::move(f));
  return out;
}

}  // namespace vantor::preflight
