#include "internal/validation/app_content.h"

#include <algorithm>

#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/validation/detail.h"
#include "internal/validation/mail_address.h"

namespace vantor::validation {
namespace {

constexpr std::string_view kComplete = "complete";
constexpr std::string_view kNotApplicable = "not-applicable";

// An app-content result: no locale.
CheckResult appContentResult(std::string_view id, std::string_view severity, std::string field, std::string message,
                             std::string remediation = {}) {
  return CheckResult{std::string(id),  std::string(severity), std::string(),
                     std::move(field), std::move(message),    std::move(remediation)};
}

CheckResult info(std::string_view id, std::string field, std::string message) {
  return appContentResult(id, kSeverityInfo, std::move(field), std::move(message));
}

CheckResult error(std::string_view id, std::string field, std::string message, std::string remediation) {
  return appContentResult(id, kSeverityError, std::move(field), std::move(message), std::move(remediation));
}

CheckResult warning(std::string_view id, std::string field, std::string message, std::string remediation) {
  return appContentResult(id, kSeverityWarning, std::move(field), std::move(message), std::move(remediation));
}

bool resolved(std::string_view status) {
  std::string s = detail::normalizedStatus(status);
  return s == kComplete || s == kNotApplicable;
}

// "content-rating" -> "content rating".
std::string spaced(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

CheckResult completionStatusResult(std::string_view name, std::string field, std::string_view status,
                                   std::string remediation) {
  std::string id = "app-content-" + std::string(name);
  if (detail::normalizedStatus(status) == kComplete) {
    return info(id + "-complete", std::move(field), spaced(name) + " is inventoried as complete.");
  }
  return error(id + "-pending", std::move(field), spaced(name) + " is not complete.", std::move(remediation));
}

bool reviewed(const std::optional<bool>& flag) { return flag.has_value() && *flag; }

}  // namespace

std::vector<CheckResult> ValidateAppContent(const AppContentInventory& inv) {
  std::vector<CheckResult> out;

  // 1. Privacy policy.
  if (detail::validHTTPSURL(textx::TrimSpace(inv.PrivacyPolicyURL))) {
    out.push_back(info("app-content-privacy-policy-ready", "privacyPolicyUrl", "Privacy policy URL is inventoried."));
  } else {
    out.push_back(error("app-content-privacy-policy-url-invalid", "privacyPolicyUrl",
                        "Privacy policy URL is missing or is not a public HTTPS URL.",
                        "Provide an HTTPS privacy policy URL with a valid host."));
  }

  // 2. Support e-mail: a bare address, nothing around it.
  if (IsPlainMailAddress(textx::TrimSpace(inv.SupportEmail))) {
    out.push_back(info("app-content-support-email-ready", "supportEmail", "Support email is inventoried."));
  } else {
    out.push_back(error("app-content-support-email-invalid", "supportEmail", "Support email is missing or invalid.",
                        "Provide a plain support email address."));
  }

  // 3. Ads.
  std::string ads = detail::normalizedStatus(inv.Ads);
  if (ads == "yes" || ads == "no") {
    out.push_back(info("app-content-ads-declared", "ads", "Ads declaration is inventoried."));
  } else {
    out.push_back(error("app-content-ads-unresolved", "ads", "Ads declaration must explicitly be yes or no.",
                        "Set ads to \"yes\" or \"no\" after confirming the app and its SDKs."));
  }

  // 4. App access.
  std::string access = detail::normalizedStatus(inv.AppAccess);
  if (access == "restricted") {
    if (!textx::TrimSpace(inv.ReviewerInstructions).empty()) {
      out.push_back(info("app-content-reviewer-instructions-ready", "reviewerInstructions",
                         "Reviewer access instructions are inventoried."));
    } else {
      out.push_back(error("app-content-reviewer-instructions-missing", "reviewerInstructions",
                          "Restricted app access has no reviewer instructions.",
                          "Provide reproducible reviewer access instructions and test credentials in Play Console."));
    }
  } else if (access == "all-accessible") {
    out.push_back(
        info("app-content-app-access-declared", "appAccess", "App access is inventoried as fully accessible."));
  } else {
    out.push_back(error("app-content-app-access-unresolved", "appAccess", "App access declaration is unresolved.",
                        "Set appAccess to \"all-accessible\" or \"restricted\"."));
  }

  // 5. Target audience.
  if (inv.TargetAudience && !detail::nonEmptyValues(*inv.TargetAudience).empty()) {
    out.push_back(info("app-content-target-audience-ready", "targetAudience", "Target audience is inventoried."));
  } else {
    out.push_back(error("app-content-target-audience-missing", "targetAudience", "Target audience is not inventoried.",
                        "Record the target age groups selected in Play Console."));
  }

  // 6, 7. Questionnaires.
  out.push_back(completionStatusResult("content-rating", "contentRatingStatus", inv.ContentRatingStatus,
                                       "Complete the content rating questionnaire in Play Console."));
  out.push_back(completionStatusResult("data-safety", "dataSafetyStatus", inv.DataSafetyStatus,
                                       "Complete Data Safety using the official applications.dataSafety API or Play "
                                       "Console."));

  // 8-10. Store presence.
  if (textx::TrimSpace(inv.Category).empty()) {
    out.push_back(warning("app-content-category-missing", "category", "Store category is not inventoried.",
                          "Choose the app category before launch."));
  }
  if (detail::nonEmptyValues(inv.Tags).size() > 5) {
    out.push_back(warning("app-content-tags-too-many", "tags", "More than five store tags are inventoried.",
                          "Review the current Play Console tag limit and keep only the most relevant tags."));
  }
  if (detail::nonEmptyValues(inv.InitialCountries).empty()) {
    out.push_back(warning("app-content-initial-availability-missing", "initialCountries",
                          "Initial country availability is not inventoried.",
                          "Record the countries or regions intended for the initial release."));
  }

  // 11-13. Policy declarations.
  if (!reviewed(inv.PolicyDeclarationsReviewed)) {
    out.push_back(error("app-content-policy-review-missing", "policyDeclarationsReviewed",
                        "Policy declarations have not been explicitly reviewed.",
                        "Set policyDeclarationsReviewed to true after reviewing every applicable Play declaration."));
  }
  for (std::string_view name : kRequiredDeclarations) {
    if (inv.Declarations.count(std::string(name)) != 0) continue;
    out.push_back(error("app-content-required-declaration-missing", "declarations." + std::string(name),
                        textx::Sprintf("%s declaration is not inventoried.", name),
                        "Record this declaration as complete or not-applicable after review."));
  }
  for (const auto& [name, status] : inv.Declarations) {  // byte order of the names
    if (resolved(status)) continue;
    out.push_back(error("app-content-declaration-pending", "declarations." + name,
                        textx::Sprintf("%s declaration is unresolved.", name),
                        "Complete the declaration in Play Console or explicitly mark it not-applicable after review."));
  }

  // 14, 15. Sensitive permissions.
  if (!reviewed(inv.SensitivePermissionsReviewed)) {
    out.push_back(error("app-content-sensitive-permissions-review-missing", "sensitivePermissionsReviewed",
                        "Sensitive permissions have not been explicitly reviewed.",
                        "Set sensitivePermissionsReviewed to true after comparing the release artifact permissions "
                        "with Play declaration requirements."));
  }
  std::vector<const PermissionDeclaration*> permissions;
  permissions.reserve(inv.SensitivePermissions.size());
  for (const auto& p : inv.SensitivePermissions) permissions.push_back(&p);
  std::stable_sort(permissions.begin(), permissions.end(),
                   [](const PermissionDeclaration* a, const PermissionDeclaration* b) { return a->Name < b->Name; });
  for (const PermissionDeclaration* p : permissions) {
    std::string name = textx::TrimSpace(p->Name);
    if (!name.empty() && resolved(p->Status)) continue;
    out.push_back(error("app-content-sensitive-permission-pending", "sensitivePermissions",
                        textx::Sprintf("Sensitive permission %q has no completed declaration.", name),
                        "Confirm whether the permission is used and complete its Play policy declaration before "
                        "release."));
  }
  return out;
}

// ---- JSON ----

namespace {

jsonx::Value optionalBool(const std::optional<bool>& b) { return b ? jsonx::Value(*b) : jsonx::Value(); }

// Every member whose key matches the field name, in input order.
template <class F>
void eachMatch(const jsonx::Value& obj, std::string_view name, F&& fn) {
  if (!obj.is_object()) return;
  for (const auto& m : obj.members()) {
    if (jsonx::KeyMatchesFold(m.key, name)) fn(m.value);
  }
}

// An optional boolean: null unsets it; another JSON type is a type error (the field then
// holds false, as a pointer the decoder allocated would).
void readOptionalBool(jsonx::ObjectReader& r, const jsonx::Value& obj, std::string_view name,
                      std::optional<bool>* out) {
  r.Field(name);
  eachMatch(obj, name, [&](const jsonx::Value& v) {
    if (v.is_null()) {
      out->reset();
    } else if (v.is_bool()) {
      *out = v.bool_value();
    } else {
      *out = false;
      r.Fail(name, r.TypeError(name, v, "bool"));
    }
  });
}

void readPermission(jsonx::ObjectReader& parent, const jsonx::Value& v, PermissionDeclaration* p) {
  jsonx::ObjectReader r(v, parent, "sensitivePermissions", "validation.PermissionDeclaration");
  r.Read("name", &p->Name).Read("status", &p->Status);
  if (auto err = r.Finish()) parent.Fail("sensitivePermissions", err);
}

// The permission list: null clears it; each element is read into the element already there,
// or into a new one.
void readPermissions(jsonx::ObjectReader& r, const jsonx::Value& obj, std::vector<PermissionDeclaration>* out) {
  constexpr std::string_view kName = "sensitivePermissions";
  r.Field(kName);
  eachMatch(obj, kName, [&](const jsonx::Value& v) {
    if (v.is_null()) {
      out->clear();
    } else if (!v.is_array()) {
      r.Fail(kName, r.TypeError(kName, v, "[]validation.PermissionDeclaration"));
    } else {
      const auto& items = v.items();
      if (out->size() > items.size()) out->resize(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        if (i == out->size()) out->emplace_back();
        readPermission(r, items[i], &(*out)[i]);
      }
    }
  });
}

}  // namespace

jsonx::Value ToJSON(const PermissionDeclaration& p) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("name", p.Name);
  o.AppendMember("status", p.Status);
  return o;
}

jsonx::Value ToJSON(const AppContentInventory& inv) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("privacyPolicyUrl", inv.PrivacyPolicyURL);
  o.AppendMember("supportEmail", inv.SupportEmail);
  o.AppendMember("ads", inv.Ads);
  o.AppendMember("appAccess", inv.AppAccess);
  if (!inv.ReviewerInstructions.empty()) o.AppendMember("reviewerInstructions", inv.ReviewerInstructions);
  o.AppendMember("targetAudience", jsonx::ArrayOrNull(inv.TargetAudience));
  o.AppendMember("contentRatingStatus", inv.ContentRatingStatus);
  o.AppendMember("dataSafetyStatus", inv.DataSafetyStatus);
  if (!inv.Category.empty()) o.AppendMember("category", inv.Category);
  if (!inv.Tags.empty()) o.AppendMember("tags", jsonx::ArrayOf(inv.Tags));
  if (!inv.InitialCountries.empty()) o.AppendMember("initialCountries", jsonx::ArrayOf(inv.InitialCountries));
  if (!inv.Declarations.empty()) o.AppendMember("declarations", jsonx::ObjectSorted(inv.Declarations));
  o.AppendMember("policyDeclarationsReviewed", optionalBool(inv.PolicyDeclarationsReviewed));
  if (!inv.SensitivePermissions.empty()) {
    o.AppendMember("sensitivePermissions",
                   jsonx::ArrayOf(inv.SensitivePermissions, [](const PermissionDeclaration& p) { return ToJSON(p); }));
  }
  o.AppendMember("sensitivePermissionsReviewed", optionalBool(inv.SensitivePermissionsReviewed));
  return o;
}

errs::Result<AppContentInventory> DecodeAppContentInventory(const jsonx::Value& v, jsonx::DecodePolicy policy) {
  AppContentInventory inv;
  jsonx::ObjectReader r(v, policy, "validation.AppContentInventory");
  r.Read("privacyPolicyUrl", &inv.PrivacyPolicyURL)
      .Read("supportEmail", &inv.SupportEmail)
      .Read("ads", &inv.Ads)
      .Read("appAccess", &inv.AppAccess)
      .Read("reviewerInstructions", &inv.ReviewerInstructions)
      .Read("targetAudience", &inv.TargetAudience)
      .Read("contentRatingStatus", &inv.ContentRatingStatus)
      .Read("dataSafetyStatus", &inv.DataSafetyStatus)
      .Read("category", &inv.Category)
      .Read("tags", &inv.Tags)
      .Read("initialCountries", &inv.InitialCountries)
      .Read("declarations", &inv.Declarations);
  readOptionalBool(r, v, "policyDeclarationsReviewed", &inv.PolicyDeclarationsReviewed);
  readPermissions(r, v, &inv.SensitivePermissions);
  readOptionalBool(r, v, "sensitivePermissionsReviewed", &inv.SensitivePermissionsReviewed);
  if (auto err = r.Finish()) return err;
  return inv;
}

errs::Result<AppContentInventory> UnmarshalAppContentInventory(std::string_view data, jsonx::DecodePolicy policy) {
  auto v = jsonx::Parse(data);
  if (!v.ok()) return v.error();
  return DecodeAppContentInventory(*v, policy);
}

}  // namespace vantor::validation
