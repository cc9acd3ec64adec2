#include "internal/preflight/permission_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantor::preflight {

namespace {

constexpr std::string_view kWarning = "warning";
constexpr std::string_view kInfo = "info";

constexpr std::string_view kSMSGroup = "SMS permission group";
constexpr std::string_view kCallLogGroup = "Call Log permission group";
constexpr std::string_view kDeclarationNeeded = "requires an approved Permissions Declaration";
constexpr std::string_view kDefaultSMSOnly =
    "requires an approved Permissions Declaration; only default SMS handlers qualify";

constexpr permissionRow kRestricted[] = {
    {"android.permission.READ_SMS", {kWarning, kSMSGroup, kDefaultSMSOnly, kRestrictedPermissionsURL}},
    {"android.permission.SEND_SMS", {kWarning, kSMSGroup, kDefaultSMSOnly, kRestrictedPermissionsURL}},
    {"android.permission.RECEIVE_SMS", {kWarning, kSMSGroup, kDefaultSMSOnly, kRestrictedPermissionsURL}},
    {"android.permission.RECEIVE_MMS", {kWarning, kSMSGroup, kDeclarationNeeded, kRestrictedPermissionsURL}},
    {"android.permission.RECEIVE_WAP_PUSH", {kWarning, kSMSGroup, kDeclarationNeeded, kRestrictedPermissionsURL}},
    {"android.permission.WRITE_SMS", {kWarning, kSMSGroup, kDeclarationNeeded, kRestrictedPermissionsURL}},
    {"android.permission.READ_CALL_LOG",
     {kWarning, kCallLogGroup,
      "requires an approved Permissions Declaration; only default phone/assistant handlers qualify",
      kRestrictedPermissionsURL}},
    {"android.permission.WRITE_CALL_LOG", {kWarning, kCallLogGroup, kDeclarationNeeded, kRestrictedPermissionsURL}},
    {"android.permission.PROCESS_OUTGOING_CALLS",
     {kWarning, kCallLogGroup, "deprecated and restricted; migrate to CallRedirectionService",
      kRestrictedPermissionsURL}},
    {"android.permission.MANAGE_EXTERNAL_STORAGE",
     {kWarning, "All files access",
      "requires an approved All Files Access declaration; most apps should use scoped storage or the photo picker",
      kAllFilesAccessURL}},
    {"android.permission.ACCESS_BACKGROUND_LOCATION",
     {kWarning, "Background location", "requires an approved Location Permissions declaration and a demo video",
      kBackgroundLocationURL}},
    {"android.permission.QUERY_ALL_PACKAGES",
     {kWarning, "Broad package visibility",
      "requires justification; prefer a <queries> element listing the packages you need", kPackageVisibilityURL}},
    {"android.permission.REQUEST_INSTALL_PACKAGES",
     {kWarning, "Unknown app install", "restricted to apps whose core purpose is installing other apps",
      kRestrictedPermissionsURL}},
    {"android.permission.SYSTEM_ALERT_WINDOW",
     {kWarning, "Display over other apps", "overlays are heavily restricted and a common rejection reason",
      kRestrictedPermissionsURL}},
    {"android.permission.PACKAGE_USAGE_STATS",
     {kWarning, "Usage access", "requires justification; usage data is treated as sensitive",
      kRestrictedPermissionsURL}},
    {"android.permission.BIND_ACCESSIBILITY_SERVICE",
     {kWarning, "Accessibility service",
      "AccessibilityService may only be used for accessibility; other uses are rejected", kRestrictedPermissionsURL}},
    {"android.permission.BIND_DEVICE_ADMIN",
     {kWarning, "Device admin", "device admin APIs are restricted to enterprise management use cases",
      kRestrictedPermissionsURL}},
    {"android.permission.USE_FULL_SCREEN_INTENT",
     {kWarning, "Full-screen intent", "from Android 14 this is granted only to calling and alarm apps",
      kRestrictedPermissionsURL}},
    {"android.permission.SCHEDULE_EXACT_ALARM",
     {kWarning, "Exact alarms", "requires justification; prefer setAndAllowWhileIdle or WorkManager",
      kRestrictedPermissionsURL}},
    {"android.permission.USE_EXACT_ALARM",
     {kWarning, "Exact alarms", "restricted to alarm clock and calendar apps", kRestrictedPermissionsURL}},
    {"android.permission.MANAGE_MEDIA",
     {kWarning, "Manage media", "requires justification for bulk media modification", kRestrictedPermissionsURL}},
    {"android.permission.BIND_NOTIFICATION_LISTENER_SERVICE",
     {kWarning, "Notification access",
      "reading all notifications requires justification and is treated as sensitive data", kRestrictedPermissionsURL}},
    {"android.permission.BIND_VPN_SERVICE",
     {kWarning, "VPN service", "VpnService use is restricted and requires a specific policy declaration",
      kRestrictedPermissionsURL}},
};

constexpr permissionRow kSensitive[] = {
    {"android.permission.CAMERA",
     {kInfo, "Camera access", "disclose photo/video collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.RECORD_AUDIO",
     {kInfo, "Microphone access", "disclose audio collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.ACCESS_FINE_LOCATION",
     {kInfo, "Precise location", "disclose location collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.ACCESS_COARSE_LOCATION",
     {kInfo, "Approximate location", "disclose location collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.READ_CONTACTS",
     {kInfo, "Contacts access", "disclose contact collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.WRITE_CONTACTS",
     {kInfo, "Contacts modification", "disclose contact access in the Data safety form", kDataSafetyURL}},
    {"android.permission.GET_ACCOUNTS",
     {kInfo, "Account list access", "disclose account access in the Data safety form", kDataSafetyURL}},
    {"android.permission.BODY_SENSORS",
     {kInfo, "Body sensors", "health data must be disclosed and may need extra policy review", kDataSafetyURL}},
    {"android.permission.ACTIVITY_RECOGNITION",
     {kInfo, "Physical activity", "disclose fitness data collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.READ_PHONE_STATE",
     {kInfo, "Phone state", "device identifiers are sensitive; avoid using them for tracking", kDataSafetyURL}},
    {"android.permission.READ_PHONE_NUMBERS",
     {kInfo, "Phone number", "disclose phone number collection in the Data safety form", kDataSafetyURL}},
    {"android.permission.READ_MEDIA_IMAGES",
     {kInfo, "Photo access", "consider the Android photo picker, which needs no permission", kDataSafetyURL}},
    {"android.permission.READ_MEDIA_VIDEO",
     {kInfo, "Video access", "consider the Android photo picker, which needs no permission", kDataSafetyURL}},
    {"android.permission.READ_MEDIA_AUDIO",
     {kInfo, "Audio file access", "disclose audio file access in the Data safety form", kDataSafetyURL}},
    {"android.permission.POST_NOTIFICATIONS",
     {kInfo, "Notifications", "must be requested at runtime from Android 13", {}}},
    {"com.google.android.gms.permission.AD_ID",
     {kInfo, "Advertising ID", "declare advertising ID use in the Data safety form", kDataSafetyURL}},
    {"android.permission.RECEIVE_BOOT_COMPLETED",
     {kInfo, "Start at boot", "background startup is scrutinized for battery impact", {}}},
    {"android.permission.FOREGROUND_SERVICE",
     {kInfo,
      "Foreground service",
      "from Android 14 each service also needs a typed FOREGROUND_SERVICE_* permission",
      {}}},
    {"android.permission.REQUEST_IGNORE_BATTERY_OPTIMIZATIONS",
     {kWarning, "Battery optimisation exemption", "allowed only for a narrow set of app categories",
      kRestrictedPermissionsURL}},
};

constexpr deprecatedPermissionRow kDeprecated[] = {
    {"android.permission.GET_TASKS", "removed in API 21; use ActivityManager.getAppTasks"},
    {"android.permission.PERSISTENT_ACTIVITY", "removed in API 15"},
    {"android.permission.RESTART_PACKAGES", "no-op since API 15"},
    {"android.permission.SET_PREFERRED_APPLICATIONS", "no-op since API 15"},
    {"android.permission.SMS_FINANCIAL_TRANSACTIONS", "removed in API 31"},
};

constexpr restrictedServiceRow kRestrictedServices[] = {
    {"android.permission.BIND_ACCESSIBILITY_SERVICE", "accessibility service",
     "AccessibilityService may only be used to help users with disabilities; any other use is rejected and can "
     "suspend the account",
     kAccessibilityAPIURL},
    {"android.permission.BIND_VPN_SERVICE", "VPN service",
     "VpnService requires a dedicated policy declaration explaining how traffic is handled", kRestrictedPermissionsURL},
    {"android.permission.BIND_DEVICE_ADMIN", "device admin receiver",
     "device administration APIs are restricted to enterprise management apps", kRestrictedPermissionsURL},
    {"android.permission.BIND_NOTIFICATION_LISTENER_SERVICE", "notification listener",
     "reading all notifications is sensitive data access and needs justification", kRestrictedPermissionsURL},
};

// The positions of a table's rows sorted by name (equal names by position), made while the
// program is built, and the first row of a name found by binary search.
template <const auto& Rows, auto Key>
constexpr auto kByName = [] {
  std::array<uint16_t, std::size(Rows)> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
  std::sort(order.begin(), order.end(), [](uint16_t a, uint16_t b) {
    const std::string_view x = Rows[a].*Key, y = Rows[b].*Key;
    return x != y ? x < y : a < b;
  });
  return order;
}();

template <const auto& Rows, auto Key>
const auto* lookup(std::string_view name) {
  const auto& order = kByName<Rows, Key>;
  auto it = std::lower_bound(order.begin(), order.end(), name,
                             [](uint16_t at, std::string_view n) { return Rows[at].*Key < n; });
  return it != order.end() && Rows[*it].*Key == name ? &Rows[*it] : nullptr;
}

}  // namespace

std::span<const permissionRow> restrictedPermissions() { return kRestricted; }
std::span<const permissionRow> sensitivePermissions() { return kSensitive; }
std::span<const deprecatedPermissionRow> deprecatedPermissions() { return kDeprecated; }
std::span<const restrictedServiceRow> restrictedServices() { return kRestrictedServices; }

const permissionRule* findRestrictedPermission(std::string_view name) {
  const permissionRow* row = lookup<kRestricted, &permissionRow::name>(name);
  return row ? &row->rule : nullptr;
}

const permissionRule* findSensitivePermission(std::string_view name) {
  const permissionRow* row = lookup<kSensitive, &permissionRow::name>(name);
  return row ? &row->rule : nullptr;
}

const deprecatedPermissionRow* findDeprecatedPermission(std::string_view name) {
  return lookup<kDeprecated, &deprecatedPermissionRow::name>(name);
}

const restrictedServiceRow* findRestrictedService(std::string_view permission) {
  return lookup<kRestrictedServices, &restrictedServiceRow::permission>(permission);
}

}  // namespace vantor::preflight
