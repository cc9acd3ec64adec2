#include "internal/preflight/permission_checks.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "internal/preflight/permission_tables.h"
#include "internal/preflight/scanners.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

Finding dangerousPermission(std::string_view name, const permissionRule& rule) {
  Finding f;
  f.Check = "dangerous_permissions";
  f.Severity = std::string(rule.Severity);
  f.Message = textx::Sprintf("%s (%s)", name, rule.Reason);
  f.Entry = std::string(name);
  f.Hint = std::string(rule.Hint);
  f.Ref = std::string(rule.Ref);
  return f;
}

const permissionRule* findDangerousPermission(std::string_view name) {
  const permissionRule* rule = findRestrictedPermission(name);
  return rule ? rule : findSensitivePermission(name);
}

Finding legacyStorage(const ManifestPermission& p, std::string message, std::string hint) {
  Finding f;
  f.Check = "legacy_storage_permission";
  f.Severity = std::string(SeverityWarning);
  f.Message = std::move(message);
  f.Entry = p.Name;
  f.Hint = std::move(hint);
  return f;
}

}  // namespace

std::vector<Finding> scanPermissions(scanContext& c) {
  if (!c.manifest) return heuristicPermissionChecks(c.manifestRaw);
  const Manifest& m = *c.manifest;
  std::vector<Finding> out;
  std::map<std::string, int> counts;
  for (const ManifestPermission& p : m.Permissions) {
    ++counts[p.Name];
    if (const permissionRule* rule = findDangerousPermission(p.Name)) {
      out.push_back(dangerousPermission(p.Name, *rule));
    } else if (const deprecatedPermissionRow* row = findDeprecatedPermission(p.Name)) {
      Finding f;
      f.Check = "deprecated_permission";
      f.Severity = std::string(SeverityInfo);
      f.Message = textx::Sprintf("%s is deprecated: %s", p.Name, row->reason);
      f.Entry = p.Name;
      f.Hint = "remove it; it grants nothing on supported Android versions";
      out.push_back(std::move(f));
    }
  }
  for (Finding& f : checkStoragePermissions(m)) out.push_back(std::move(f));
  for (Finding& f : checkDuplicatePermissions(counts)) out.push_back(std::move(f));
  return out;
}

std::vector<Finding> checkStoragePermissions(const Manifest& m) {
  std::vector<Finding> out;
  for (const ManifestPermission& p : m.Permissions) {
    if (p.MaxSdk != 0) continue;
    if (p.Name == "android.permission.READ_EXTERNAL_STORAGE" && m.TargetSdk > 32) {
      out.push_back(legacyStorage(
          p,
          textx::Sprintf("READ_EXTERNAL_STORAGE is declared without android:maxSdkVersion on targetSdk %d",
                         m.TargetSdk),
          "superseded by READ_MEDIA_* from Android 13; add android:maxSdkVersion=\"32\""));
    } else if (p.Name == "android.permission.WRITE_EXTERNAL_STORAGE" && m.TargetSdk > 29) {
      out.push_back(legacyStorage(
          p,
          textx::Sprintf("WRITE_EXTERNAL_STORAGE is declared without android:maxSdkVersion on targetSdk %d",
                         m.TargetSdk),
          "the permission does nothing from Android 11; add android:maxSdkVersion=\"28\" or remove it"));
    }
  }
  return out;
}

std::vector<Finding> checkDuplicatePermissions(const std::map<std::string, int>& counts) {
  std::vector<std::string> repeated;  // the map keeps names in byte order
  for (const auto& [name, n] : counts) {
    if (n > 1) repeated.push_back(name);
  }
  if (repeated.empty()) return {};
  Finding f;
  f.Check = "duplicate_permission";
  f.Severity = std::string(SeverityInfo);
  f.Message = "declared more than once: " + textx::Join(repeated, ", ");
  f.Hint = "usually a merged-manifest artifact from a library; harmless but worth tidying";
  return {std::move(f)};
}

bool holdsWholeString(std::string_view raw, std::string_view name) {
  // Every table name is ASCII and shorter than 128 bytes, so each encoding spends one byte
  // (or one UTF-16 unit) on its length.
  if (name.empty() || name.size() >= 0x80) return false;
  const char n = static_cast<char>(name.size());

  // Binary XML, UTF-8 pool: UTF-16 length, byte length (equal for ASCII), the bytes, NUL.
  std::string utf8_entry = {n, n};
  utf8_entry.append(name);
  utf8_entry.push_back('\0');
  if (raw.find(utf8_entry) != std::string_view::npos) return true;

  // Binary XML, UTF-16 pool: the length unit, the units, a zero unit.
  std::string utf16_entry = {n, '\0'};
  for (char ch : name) {
    utf16_entry.push_back(ch);
    utf16_entry.push_back('\0');
  }
  utf16_entry.append(2, '\0');
  if (raw.find(utf16_entry) != std::string_view::npos) return true;

  // Text XML: an attribute value between double or single quotes.
  for (char quote : {'"', '\''}) {
    std::string value = {quote};
    value.append(name);
    value.push_back(quote);
    if (raw.find(value) != std::string_view::npos) return true;
  }

  // Protocol buffers: a one-byte key of the length-delimited wire type, the length, the
  // bytes; the length ends the string.
  std::string field = {n};
  field.append(name);
  for (size_t at = raw.find(field, 1); at != std::string_view::npos; at = raw.find(field, at + 1)) {
    const auto key = static_cast<uint8_t>(raw[at - 1]);
    if ((key & 0x87) == 0x02 && key >= 0x0a) return true;
  }
  return false;
}

std::vector<Finding> heuristicPermissionChecks(std::string_view raw) {
  if (raw.empty()) return {};
  std::vector<std::string_view> names;
  for (const permissionRow& row : restrictedPermissions()) names.push_back(row.name);
  for (const permissionRow& row : sensitivePermissions()) names.push_back(row.name);
  std::sort(names.begin(), names.end());
  std::vector<Finding> out;
  for (std::string_view name : names) {
    if (holdsWholeString(raw, name)) out.push_back(dangerousPermission(name, *findDangerousPermission(name)));
  }
  return out;
}

}  // namespace vantor::preflight
