// The checks built on the SDK index: the billing scanner (payment processors, the Play
// Billing Library and its declared version, billing wrappers) and the privacy scanner
// (analytics and advertising SDKs, the advertising-ID permission, cleartext traffic and
// backups next to them). scanBilling and scanPrivacy are declared in scanners.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/report.h"
#include "internal/preflight/scan_context.h"

namespace vantor::preflight {

inline constexpr std::string_view kPaymentsPolicyURL =
    "https://support.google.com/googleplay/android-developer/answer/9858738";
inline constexpr std::string_view kBillingDeprecationURL =
    "https://developer.android.com/google/play/billing/deprecation-faq";
inline constexpr std::string_view kDataSafetyURL =
    "https://support.google.com/googleplay/android-developer/answer/10787469";
inline constexpr std::string_view kAdvertisingIDURL =
    "https://support.google.com/googleplay/android-developer/answer/6048248";

inline constexpr std::string_view kBillingPermission = "com.android.vending.BILLING";
inline constexpr std::string_view kAdIDPermission = "com.google.android.gms.permission.AD_ID";
// The application meta-data entry in which the Play Billing Library records its version.
inline constexpr std::string_view kBillingVersionMetaData = "com.google.android.play.billingclient.version";

// The advertising-ID permission against the presence of ads and attribution SDKs (nothing
// without a decoded manifest).
std::vector<Finding> checkAdvertisingID(scanContext& c, bool ads_present, bool tracking_present);

// Cleartext traffic and backups enabled while data-collecting SDKs are present (nothing
// without a decoded manifest or without any such SDK).
std::vector<Finding> checkNetworkPrivacy(scanContext& c, const std::vector<std::string>& tracking,
                                         const std::vector<std::string>& ads);

}  // namespace vantor::preflight
