// The app-content inventory: an offline record of the Play Console's app-content declarations
// (privacy policy, support e-mail, ads, app access, target audience, content rating, data
// safety, store presence, policy declarations, sensitive permissions), its JSON form, and the
// rules that judge it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/value.h"
#include "internal/validation/check_result.h"

namespace vantor::validation {

// A sensitive permission and the status of its Play declaration.
struct PermissionDeclaration {
  std::string Name{};
  std::string Status{};

  bool operator==(const PermissionDeclaration& other) const = default;
};

// The inventory file. Status texts are compared trimmed and lower-cased; a declaration or a
// permission is resolved when its status is "complete" or "not-applicable".
struct AppContentInventory {
  std::string PrivacyPolicyURL{};
  std::string SupportEmail{};
  std::string Ads{};        // "yes" or "no"
  std::string AppAccess{};  // "all-accessible" or "restricted"
  std::string ReviewerInstructions{};
  std::optional<std::vector<std::string>> TargetAudience{};  // nullopt: absent (written as null)
  std::string ContentRatingStatus{};
  std::string DataSafetyStatus{};
  std::string Category{};
  std::vector<std::string> Tags{};
  std::vector<std::string> InitialCountries{};
  std::map<std::string, std::string> Declarations{};  // declaration name -> status
  std::optional<bool> PolicyDeclarationsReviewed{};   // nullopt: absent
  std::vector<PermissionDeclaration> SensitivePermissions{};
  std::optional<bool> SensitivePermissionsReviewed{};  // nullopt: absent

  bool operator==(const AppContentInventory& other) const = default;
};

// The declarations every inventory must record, in the order they are checked.
inline constexpr std::string_view kRequiredDeclarations[] = {"financial-features", "health", "news"};

// The results of the fifteen app-content rules, in their fixed order; every result has an
// empty locale. Never fails; the inventory is not changed.
std::vector<CheckResult> ValidateAppContent(const AppContentInventory& inventory);

// The inventory as JSON: keys in lower camel case in field order; reviewerInstructions,
// category, tags, initialCountries, declarations and sensitivePermissions are left out when
// empty; an absent targetAudience and unset booleans are written as null.
jsonx::Value ToJSON(const AppContentInventory& inventory);
jsonx::Value ToJSON(const PermissionDeclaration& permission);

// Reads an inventory from a JSON value with the JSON decoding rules of the program: keys
// matched exactly or without regard to case, null leaving a field as it is (and unsetting
// the optional booleans), the decoder's type errors ("json: cannot unmarshal string into field
// tags of AppContentInventory (want array)"). With kStrict a key that names no field
// fails with `json: unknown field "x"`; with kLenient it is ignored.
errs::Result<AppContentInventory> DecodeAppContentInventory(const jsonx::Value& value, jsonx::DecodePolicy policy);

// The same from JSON text, which must hold exactly one value (syntax errors come first).
errs::Result<AppContentInventory> UnmarshalAppContentInventory(std::string_view data, jsonx::DecodePolicy policy);

}  // namespace vantor::validation
