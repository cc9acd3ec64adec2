#include "internal/preflight/manifest_checks.h"

#include <set>
#include <utility>

#include "internal/preflight/scanners.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::preflight {

namespace {

constexpr std::string_view kTypedFGSPermissionPrefix = "android.permission.FOREGROUND_SERVICE_";

// Foreground service types that need no typed permission.
bool needsNoTypedPermission(std::string_view type) { return type == "shortService"; }

Finding finding(std::string_view check, std::string_view severity, std::string message, std::string_view hint = {}) {
  Finding f;
  f.Check = std::string(check);
  f.Severity = std::string(severity);
  f.Message = std::move(message);
  f.Hint = std::string(hint);
  return f;
}

std::string displayName(const Component& c) { return c.Name.empty() ? "(unnamed " + c.Kind + ")" : c.Name; }

struct heuristicRule {
  std::string_view word;
  std::string_view check;
  std::string_view severity;
  std::string_view message;
  std::string_view hint;
};

constexpr heuristicRule kHeuristicRules[] = {
    {"debuggable", "debuggable", SeverityError, "android:debuggable appears to be true",
     "release builds must not be debuggable"},
    {"testOnly", "test_only", SeverityError, "manifest appears to set android:testOnly=true",
     "remove testOnly before uploading"},
    {"usesCleartextTraffic", "cleartext_traffic", SeverityWarning, "android:usesCleartextTraffic appears to be true",
     "prefer HTTPS"},
};

}  // namespace

std::vector<Finding> scanManifest(scanContext& c) {
  if (c.manifestRaw.empty()) {
    return {finding("manifest", SeverityError, "AndroidManifest.xml not found",
                    "the archive must contain base/manifest/AndroidManifest.xml (AAB) or AndroidManifest.xml (APK)")};
  }
  std::vector<Finding> out = checkResourceTable(c);
  auto append = [&out](std::vector<Finding> more) {
    for (Finding& f : more) out.push_back(std::move(f));
  };
  if (c.manifest) {
    append(checkManifestIdentity(*c.manifest));
    append(checkManifestSecurityFlags(*c.manifest));
    append(checkExportedComponents(*c.manifest));
    append(checkForegroundServiceTypes(*c.manifest));
    return out;
  }
  out.push_back(
      finding("manifest_undecodable", SeverityWarning,
              textx::Sprintf("AndroidManifest.xml could not be decoded (%v); falling back to heuristic checks",
                             c.manifestErr ? c.manifestErr.Message() : std::string()),
              "structured manifest checks are unavailable for this build"));
  append(heuristicManifestChecks(c.manifestRaw));
  return out;
}

std::vector<Finding> checkResourceTable(const scanContext& c) {
  if (c.hasEntry("base/resources.pb") || c.hasEntry("resources.arsc") || c.hasEntrySuffix("/resources.pb")) return {};
  return {finding("resources", SeverityError, "resource table not found (base/resources.pb or resources.arsc)",
                  "the upload does not look like a complete app bundle or APK")};
}

bool isPlaceholderPackage(std::string_view name) {
  return name.starts_with("com.example.") || name.starts_with("com.android.") || name.starts_with("android.") ||
         name == "com.example" || name == "com.android";
}

std::vector<Finding> checkManifestIdentity(const Manifest& m) {
  std::vector<Finding> out;
  if (m.Package.empty()) {
    out.push_back(finding("package_name", SeverityError, "manifest declares no package name"));
  } else if (isPlaceholderPackage(m.Package)) {
    out.push_back(finding("package_name", SeverityError,
                          textx::Sprintf("package name %q uses a reserved placeholder prefix", m.Package),
                          "Play rejects applicationIds under com.example, com.android, or android"));
  }
  if (!m.Application.Present) {
    out.push_back(finding("application", SeverityError, "manifest has no <application> element"));
  }
  if (m.VersionCode < 1) {
    out.push_back(finding("version_code", SeverityWarning, "versionCode is missing or not a positive integer",
                          "Play requires a versionCode strictly greater than any previously uploaded build"));
  }
  if (m.MinSdk > 0 && m.TargetSdk > 0 && m.TargetSdk < m.MinSdk) {
    out.push_back(
        finding("sdk_range", SeverityError,
                textx::Sprintf("minSdkVersion %d is greater than targetSdkVersion %d", m.MinSdk, m.TargetSdk)));
  }
  return out;
}

std::vector<Finding> checkManifestSecurityFlags(const Manifest& m) {
  const Application& app = m.Application;
  std::vector<Finding> out;
  if (isTrue(app.Debuggable)) {
    out.push_back(finding("debuggable", SeverityError, "android:debuggable is true",
                          "release builds must not be debuggable; Play rejects debuggable uploads"));
  }
  if (isTrue(m.TestOnly)) {
    out.push_back(finding("test_only", SeverityError, "android:testOnly is true",
                          "remove testOnly; it is set by `gradlew installDebug` style builds and blocks Play upload"));
  }
  if (isTrue(app.UsesCleartextTraffic)) {
    if (!app.NetworkSecurityConfig.empty()) {
      out.push_back(finding("cleartext_traffic", SeverityInfo, "android:usesCleartextTraffic is true",
                            "a network security config is present, which may already restrict cleartext to specific "
                            "domains"));
    } else {
      out.push_back(finding("cleartext_traffic", SeverityWarning, "android:usesCleartextTraffic is true",
                            "prefer HTTPS everywhere; cleartext traffic weakens transport security"));
    }
  }
  if (isTrue(app.AllowBackup)) {
    out.push_back(finding("allow_backup", SeverityWarning, "android:allowBackup is true",
                          "app data can be extracted via adb backup on some devices; set false or supply a backup "
                          "rules file"));
  }
  if (isTrue(app.RequestLegacyExternalStorage) && m.TargetSdk > 29) {
    out.push_back(
        finding("legacy_storage", SeverityWarning,
                textx::Sprintf("requestLegacyExternalStorage is set but targetSdk %d ignores it", m.TargetSdk),
                "scoped storage is mandatory from Android 11; migrate off legacy external storage"));
  }
  return out;
}

std::vector<Finding> checkExportedComponents(const Manifest& m) {
  std::vector<Finding> out;
  for (const Component& c : m.Application.Components) {
    const std::string name = displayName(c);
    if (c.HasIntentFilter && !c.Exported && m.TargetSdk > 30) {
      Finding f = finding("exported_undeclared", SeverityError,
                          textx::Sprintf("%s %s has an intent filter but no android:exported", c.Kind, name),
                          "Android 12+ refuses to install apps whose filtered components omit android:exported");
      f.Entry = name;
      f.Ref = std::string(kExportedAttributeURL);
      out.push_back(std::move(f));
      continue;
    }
    if (!isTrue(c.Exported) || c.IsLauncher || !c.Permission.empty()) continue;
    // A filtered activity is meant to be reached from outside; anything else exported
    // without a guard more likely is not.
    const bool filtered_activity = c.Kind == "activity" && c.HasIntentFilter;
    Finding f = finding("exported_component", filtered_activity ? SeverityInfo : SeverityWarning,
                        textx::Sprintf("%s %s is exported without a permission guard", c.Kind, name),
                        "any installed app can reach this component; add android:permission or set exported=false");
    f.Entry = name;
    out.push_back(std::move(f));
    if (c.Kind == "provider" && isTrue(c.GrantURIPermissions)) {
      Finding p = finding("exported_provider", SeverityError,
                          textx::Sprintf("provider %s is exported and grants URI permissions", name),
                          "an exported provider with grantUriPermissions can leak private files to any app");
      p.Entry = name;
      out.push_back(std::move(p));
    }
  }
  return out;
}

std::string camelToScreamingSnake(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    const textx::DecodedRune r = textx::DecodeRune(text.substr(i));
    if (r.rune >= 'A' && r.rune <= 'Z') {
      if (i > 0) out.push_back('_');
      out.push_back(static_cast<char>(r.rune));
    } else if (r.rune >= 'a' && r.rune <= 'z') {
      out.push_back(static_cast<char>(r.rune - 'a' + 'A'));
    } else {
      textx::AppendRune(out, r.rune);
    }
    i += r.size;
  }
  return out;
}

std::vector<Finding> checkForegroundServiceTypes(const Manifest& m) {
  // Only Android 14 and later enforce typed permissions; an unknown target may be one of them.
  if (m.TargetSdk >= 1 && m.TargetSdk <= 33) return {};
  std::vector<Finding> out;
  for (const Component& c : m.Application.Components) {
    if (c.Kind != "service") continue;
    for (const std::string& type : c.ForegroundServiceTypeNames()) {
      if (needsNoTypedPermission(type)) continue;
      const std::string permission = std::string(kTypedFGSPermissionPrefix) + camelToScreamingSnake(type);
      if (m.HasPermission(permission)) continue;
      Finding f =
          finding("foreground_service_type", SeverityError,
                  textx::Sprintf("service %s declares foregroundServiceType %q without %s", c.Name, type, permission),
                  "Android 14 throws SecurityException at startForeground() when the type permission is "
                  "missing");
      f.Entry = c.Name;
      f.Ref = std::string(kForegroundServiceTypesURL);
      out.push_back(std::move(f));
    }
  }

  std::set<std::string> used;
  for (const Component& c : m.Application.Components) {
    for (const std::string& type : c.ForegroundServiceTypeNames()) used.insert(textx::ToLower(type));
  }
  for (const ManifestPermission& p : m.Permissions) {
    if (!std::string_view(p.Name).starts_with(kTypedFGSPermissionPrefix)) continue;
    std::string type;
    for (char ch : std::string_view(p.Name).substr(kTypedFGSPermissionPrefix.size())) {
      if (ch != '_') type.push_back(ch);
    }
    if (used.count(textx::ToLower(type)) > 0) continue;
    out.push_back(finding("foreground_service_unused", SeverityInfo,
                          textx::Sprintf("%s is declared but no service uses that foregroundServiceType", p.Name),
                          "remove the permission or add the matching android:foregroundServiceType"));
  }
  return out;
}

bool containsNearby(std::string_view data, std::string_view needle, std::string_view marker, size_t window) {
  if (needle.empty() || marker.empty()) return false;
  const size_t at = data.find(needle);
  if (at == std::string_view::npos) return false;
  const std::string_view region = data.substr(at, needle.size() + window + marker.size());
  return region.find(marker) != std::string_view::npos;
}

std::vector<Finding> heuristicManifestChecks(std::string_view raw) {
  std::vector<Finding> out;
  for (const heuristicRule& rule : kHeuristicRules) {
    if (raw.find(rule.word) == std::string_view::npos) continue;
    const std::string set_true = std::string(rule.word) + "=\"true\"";
    // The text form, or a 0x01 byte just after the word as a rough sign of a binary true.
    if (raw.find(set_true) != std::string_view::npos ||
        containsNearby(raw, rule.word, std::string_view("\x01", 1), 4)) {
      out.push_back(finding(rule.check, rule.severity, std::string(rule.message), rule.hint));
    }
  }
  return out;
}

}  // namespace vantor::preflight
