// The built-in permission tables of the permissions and policy scanners: restricted and
// sensitive permissions with their policy group, hint and reference page, deprecated
// permissions, and the system services whose binding permission marks a restricted
// component. Each table is data written once; the scanners and their tests read the same
// rows.
#pragma once

#include <span>
#include <string_view>

namespace vantor::preflight {

// Reference pages cited by findings.
inline constexpr std::string_view kRestrictedPermissionsURL =
    "https://support.google.com/googleplay/android-developer/answer/9888170";
inline constexpr std::string_view kDataSafetyURL =
    "https://support.google.com/googleplay/android-developer/answer/10787469";
inline constexpr std::string_view kBackgroundLocationURL =
    "https://support.google.com/googleplay/android-developer/answer/9799150";
inline constexpr std::string_view kAllFilesAccessURL =
    "https://support.google.com/googleplay/android-developer/answer/10467955";
inline constexpr std::string_view kPackageVisibilityURL =
    "https://support.google.com/googleplay/android-developer/answer/10158779";
inline constexpr std::string_view kAccessibilityAPIURL =
    "https://support.google.com/googleplay/android-developer/answer/10964491";
inline constexpr std::string_view kFamiliesAdsURL =
    "https://support.google.com/googleplay/android-developer/answer/9893335";
inline constexpr std::string_view kAppBundleGuideURL = "https://developer.android.com/guide/app-bundle";

// How a declared permission is reported: severity, its policy group (shown in the
// message), what to do, and the page that explains the rule (may be empty).
struct permissionRule {
  std::string_view Severity;
  std::string_view Reason;
  std::string_view Hint;
  std::string_view Ref;
};

struct permissionRow {
  std::string_view name;
  permissionRule rule;
};

struct deprecatedPermissionRow {
  std::string_view name;
  std::string_view reason;
};

// A component protected by one of these permissions binds to a restricted system service.
struct restrictedServiceRow {
  std::string_view permission;
  std::string_view Label;
  std::string_view Hint;
  std::string_view Ref;
};

// The tables, in the order they are written down. The restricted and sensitive tables share
// no name.
std::span<const permissionRow> restrictedPermissions();
std::span<const permissionRow> sensitivePermissions();
std::span<const deprecatedPermissionRow> deprecatedPermissions();
std::span<const restrictedServiceRow> restrictedServices();

// Lookups by exact name; nullptr when the table has no such row.
const permissionRule* findRestrictedPermission(std::string_view name);
const permissionRule* findSensitivePermission(std::string_view name);
const deprecatedPermissionRow* findDeprecatedPermission(std::string_view name);
const restrictedServiceRow* findRestrictedService(std::string_view permission);

}  // namespace vantor::preflight
