// The billing scanner: payment SDKs of other processors, the Play Billing Library and the
// version its manifest meta-data declares, a billing permission with nothing to use it, and
// billing wrappers whose Play Billing dependency is missing.
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_checks.h"
#include "internal/preflight/sdk_index.h"
#include "internal/preflight/semver.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

constexpr std::string_view kPlayBillingID = "google_play_billing";
// The oldest Billing Library major version accepted for ordinary submissions.
constexpr std::string_view kMinimumBillingVersion = "v8.0.0";

Finding billingVersionFinding(const std::string& version) {
  Finding f{.Check = "billing_version", .Ref = std::string(kBillingDeprecationURL)};
  const std::string v = "v" + version;
  if (!semverValid(v)) {
    f.Severity = SeverityWarning;
    f.Message = "Billing Library version could not be established from manifest metadata";
    f.Hint =
        "verify com.google.android.play.billingclient.version in the merged manifest; ordinary submissions "
        "require Billing Library 8+ from 2026-08-31";
    return f;
  }
  f.Message = textx::Sprintf("Billing Library %s; minimum 8 for ordinary submissions from 2026-08-31", version);
  if (semverCompare(v, kMinimumBillingVersion) >= 0) {
    f.Severity = SeverityInfo;
    f.Hint = "version read from com.google.android.play.billingclient.version";
  } else {
    f.Severity = SeverityError;
    f.Hint =
        "upgrade to Billing Library 8+; a Play Console-approved v7 extension can apply through 2026-11-01, "
        "which this standard-deadline check does not assume";
  }
  return f;
}

}  // namespace

std::vector<Finding> scanBilling(scanContext& c) {
  std::vector<Finding> out;
  const bool play_billing = c.hasSDK(kPlayBillingID);
  const std::vector<std::string> payments = c.sdksInCategory(kSDKPayment);
  const std::vector<std::string> wrappers = c.sdksInCategory(kSDKBilling);  // Play Billing included
  const Manifest* m = c.manifest ? &*c.manifest : nullptr;

  if (!payments.empty()) {
    Finding f{.Check = "third_party_payments",
              .Message = "third-party payment SDK detected: " + textx::Join(payments, ", "),
              .Ref = std::string(kPaymentsPolicyURL)};
    if (play_billing) {
      f.Severity = SeverityInfo;
      f.Hint =
          "both Play Billing and a third-party processor are present; ensure digital goods route through Play "
          "Billing";
    } else {
      f.Severity = SeverityWarning;
      f.Hint =
          "Play requires Google Play Billing for in-app digital goods; third-party processors are permitted "
          "only for physical goods or an approved exemption";
    }
    out.push_back(std::move(f));
  }

  const bool billing_permission = m && m->HasPermission(kBillingPermission);
  if (m) {
    if (billing_permission && !play_billing && wrappers.empty()) {
      out.push_back(Finding{
          .Check = "billing_permission",
          .Severity = std::string(SeverityWarning),
          .Message = std::string(kBillingPermission) + " is declared but no Play Billing implementation was detected",
          .Hint = "remove the permission if the app no longer sells in-app products",
          .Ref = std::string(kPaymentsPolicyURL)});
    } else if (play_billing) {
      out.push_back(Finding{.Check = "play_billing",
                            .Severity = std::string(SeverityInfo),
                            .Message = "Google Play Billing Library detected",
                            .Hint = "Play enforces a minimum Billing Library version for new uploads; keep the "
                                    "dependency current",
                            .Ref = std::string(kBillingDeprecationURL)});
    }
  }

  if (play_billing || billing_permission) {
    std::string version = m ? m->MetaDataValue(kBillingVersionMetaData).value_or("") : "";
    out.push_back(billingVersionFinding(version));
  }

  if (!play_billing) {
    const std::string play_name = sdkNameByID(kPlayBillingID);
    for (const std::string& name : wrappers) {
      if (name == play_name) continue;
      out.push_back(
          Finding{.Check = "billing_wrapper",
                  .Severity = std::string(SeverityWarning),
                  .Message = name + " was detected without the Google Play Billing Library",
                  .Hint = "billing wrappers depend on Play Billing; confirm the dependency was not stripped"});
    }
  }
  return out;
}

}  // namespace vantor::preflight
