#include "internal/validation/app_content.h"

#include <gtest/gtest.h>

#include "internal/jsonx/encode.h"

namespace vantor::validation {
namespace {

// An inventory that passes every rule.
AppContentInventory completeInventory() {
  AppContentInventory inv;
  inv.PrivacyPolicyURL = "https://example.com/privacy";
  inv.SupportEmail = "support@example.com";
  inv.Ads = "no";
  inv.AppAccess = "all-accessible";
  inv.TargetAudience = std::vector<std::string>{"18+"};
  inv.ContentRatingStatus = "complete";
  inv.DataSafetyStatus = "complete";
  inv.Category = "PRODUCTIVITY";
  inv.Tags = {"notes"};
  inv.InitialCountries = {"US"};
  inv.Declarations = {{"financial-features", "not-applicable"}, {"health", "not-applicable"}, {"news", "complete"}};
  inv.PolicyDeclarationsReviewed = true;
  inv.SensitivePermissions = {{"android.permission.CAMERA", "complete"}};
  inv.SensitivePermissionsReviewed = true;
  return inv;
}

std::vector<std::string> ids(const std::vector<CheckResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.ID);
  return out;
}

// The result with this id, or an empty record.
CheckResult find(const std::vector<CheckResult>& results, std::string_view id) {
  for (const auto& r : results)
    if (r.ID == id) return r;
  return {};
}

TEST(ValidationAppContent, CompleteInventoryGivesOnlyInfo) {
  auto got = ValidateAppContent(completeInventory());
  EXPECT_EQ(ids(got),
            (std::vector<std::string>{"app-content-privacy-policy-ready", "app-content-support-email-ready",
                                      "app-content-ads-declared", "app-content-app-access-declared",
                                      "app-content-target-audience-ready", "app-content-content-rating-complete",
                                      "app-content-data-safety-complete"}));
  for (const auto& r : got) {
    EXPECT_EQ(r.Severity, "info") << r.ID;
    EXPECT_TRUE(r.Locale.empty()) << r.ID;
    EXPECT_TRUE(r.Remediation.empty()) << r.ID;
  }
  EXPECT_EQ(got[0], (CheckResult{"app-content-privacy-policy-ready", "info", "", "privacyPolicyUrl",
                                 "Privacy policy URL is inventoried.", ""}));
  EXPECT_EQ(got[3].Message, "App access is inventoried as fully accessible.");
  EXPECT_EQ(got[3].Field, "appAccess");
  EXPECT_EQ(got[5], (CheckResult{"app-content-content-rating-complete", "info", "", "contentRatingStatus",
                                 "content rating is inventoried as complete.", ""}));
  EXPECT_EQ(got[6].Message, "data safety is inventoried as complete.");
}

TEST(ValidationAppContent, EmptyInventoryGivesEveryFailureInOrder) {
  auto got = ValidateAppContent(AppContentInventory{});
  EXPECT_EQ(
      ids(got),
      (std::vector<std::string>{
          "app-content-privacy-policy-url-invalid", "app-content-support-email-invalid", "app-content-ads-unresolved",
          "app-content-app-access-unresolved", "app-content-target-audience-missing",
          "app-content-content-rating-pending", "app-content-data-safety-pending", "app-content-category-missing",
          "app-content-initial-availability-missing", "app-content-policy-review-missing",
          "app-content-required-declaration-missing", "app-content-required-declaration-missing",
          "app-content-required-declaration-missing", "app-content-sensitive-permissions-review-missing"}));
  const std::vector<CheckResult> want = {
      {"app-content-privacy-policy-url-invalid", "error", "", "privacyPolicyUrl",
       "Privacy policy URL is missing or is not a public HTTPS URL.",
       "Provide an HTTPS privacy policy URL with a valid host."},
      {"app-content-support-email-invalid", "error", "", "supportEmail", "Support email is missing or invalid.",
       "Provide a plain support email address."},
      {"app-content-ads-unresolved", "error", "", "ads", "Ads declaration must explicitly be yes or no.",
       "Set ads to \"yes\" or \"no\" after confirming the app and its SDKs."},
      {"app-content-app-access-unresolved", "error", "", "appAccess", "App access declaration is unresolved.",
       "Set appAccess to \"all-accessible\" or \"restricted\"."},
      {"app-content-target-audience-missing", "error", "", "targetAudience", "Target audience is not inventoried.",
       "Record the target age groups selected in Play Console."},
      {"app-content-content-rating-pending", "error", "", "contentRatingStatus", "content rating is not complete.",
       "Complete the content rating questionnaire in Play Console."},
      {"app-content-data-safety-pending", "error", "", "dataSafetyStatus", "data safety is not complete.",
       "Complete Data Safety using the official applications.dataSafety API or Play Console."},
      {"app-content-category-missing", "warning", "", "category", "Store category is not inventoried.",
       "Choose the app category before launch."},
      {"app-content-initial-availability-missing", "warning", "", "initialCountries",
       "Initial country availability is not inventoried.",
       "Record the countries or regions intended for the initial release."},
      {"app-content-policy-review-missing", "error", "", "policyDeclarationsReviewed",
       "Policy declarations have not been explicitly reviewed.",
       "Set policyDeclarationsReviewed to true after reviewing every applicable Play declaration."},
      {"app-content-required-declaration-missing", "error", "", "declarations.financial-features",
       "financial-features declaration is not inventoried.",
       "Record this declaration as complete or not-applicable after review."},
      {"app-content-required-declaration-missing", "error", "", "declarations.health",
       "health declaration is not inventoried.", "Record this declaration as complete or not-applicable after review."},
      {"app-content-required-declaration-missing", "error", "", "declarations.news",
       "news declaration is not inventoried.", "Record this declaration as complete or not-applicable after review."},
      {"app-content-sensitive-permissions-review-missing", "error", "", "sensitivePermissionsReviewed",
       "Sensitive permissions have not been explicitly reviewed.",
       "Set sensitivePermissionsReviewed to true after comparing the release artifact permissions with Play "
       "declaration requirements."},
  };
  EXPECT_EQ(got, want);
}

TEST(ValidationAppContent, PrivacyPolicyURL) {
  struct Case {
    const char* url;
    bool ready;
  };
  const Case cases[] = {
      {"https://example.com/privacy", true},
      {"  HTTPS://Example.com/privacy  ", true},
      {"https://127.0.0.1/privacy", true},
      {"https://localhost.example.com/p", true},
      {"http://example.com/privacy", false},
      {"https://localhost/privacy", false},
      {"https://LocalHost:8443/privacy", false},
      {"https://localho\xC5\xBFt/p", false},  // U+017F folds to "s"
      {"example.com/privacy", false},
      {"https:///privacy", false},
      {"https://exa mple.com/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AppContentInventory inv = completeInventory();
    inv.PrivacyPolicyURL = c.url;
    EXPECT_EQ(ValidateAppContent(inv)[0].ID,
              c.ready ? "app-content-privacy-policy-ready" : "app-content-privacy-policy-url-invalid");
  }
}

TEST(ValidationAppContent, SupportEmail) {
  struct Case {
    const char* email;
    bool ready;
  };
  const Case cases[] = {
      {"support@example.com", true},    {"  support@example.com \n", true}, {"Support <support@example.com>", false},
      {"<support@example.com>", false}, {"support at example.com", false},  {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    AppContentInventory inv = completeInventory();
    inv.SupportEmail = c.email;
    EXPECT_EQ(ValidateAppContent(inv)[1].ID,
              c.ready ? "app-content-support-email-ready" : "app-content-support-email-invalid");
  }
}

TEST(ValidationAppContent, StatusesAreTrimmedAndLowered) {
  struct Case {
    const char* ads;
    const char* access;
    const char* instructions;
    const char* rating;
    const char* want_ads;
    const char* want_access;
    const char* want_rating;
  };
  const Case cases[] = {
      {" YES ", "ALL-ACCESSIBLE", "", " Complete\t", "app-content-ads-declared", "app-content-app-access-declared",
       "app-content-content-rating-complete"},
      {"No", " restricted ", "Log in as demo/demo", "done", "app-content-ads-declared",
       "app-content-reviewer-instructions-ready", "app-content-content-rating-pending"},
      {"maybe", "Restricted", " \t ", "", "app-content-ads-unresolved", "app-content-reviewer-instructions-missing",
       "app-content-content-rating-pending"},
      {"", "partial", "steps", "COMPLETE", "app-content-ads-unresolved", "app-content-app-access-unresolved",
       "app-content-content-rating-complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ads);
    AppContentInventory inv = completeInventory();
    inv.Ads = c.ads;
    inv.AppAccess = c.access;
    inv.ReviewerInstructions = c.instructions;
    inv.ContentRatingStatus = c.rating;
    auto got = ValidateAppContent(inv);
    EXPECT_EQ(got[2].ID, c.want_ads);
    EXPECT_EQ(got[3].ID, c.want_access);
    EXPECT_EQ(got[5].ID, c.want_rating);
  }

  AppContentInventory inv = completeInventory();
  inv.AppAccess = "restricted";
  EXPECT_EQ(ValidateAppContent(inv)[3],
            (CheckResult{"app-content-reviewer-instructions-missing", "error", "", "reviewerInstructions",
                         "Restricted app access has no reviewer instructions.",
                         "Provide reproducible reviewer access instructions and test credentials in Play Console."}));
  inv.ReviewerInstructions = "x";
  EXPECT_EQ(ValidateAppContent(inv)[3],
            (CheckResult{"app-content-reviewer-instructions-ready", "info", "", "reviewerInstructions",
                         "Reviewer access instructions are inventoried.", ""}));
}

TEST(ValidationAppContent, ListsCountNonBlankMembers) {
  AppContentInventory inv = completeInventory();
  inv.TargetAudience = std::vector<std::string>{" ", ""};
  inv.Tags = {"a", "b", " ", "c", "d", "", "e", "\t"};  // five remain
  inv.InitialCountries = {"  "};
  auto got = ids(ValidateAppContent(inv));
  EXPECT_NE(std::find(got.begin(), got.end(), "app-content-target-audience-missing"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "app-content-tags-too-many"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "app-content-initial-availability-missing"), got.end());

  inv.Tags.push_back("f");
  auto results = ValidateAppContent(inv);
  EXPECT_EQ(
      find(results, "app-content-tags-too-many"),
      (CheckResult{"app-content-tags-too-many", "warning", "", "tags", "More than five store tags are inventoried.",
                   "Review the current Play Console tag limit and keep only the most relevant tags."}));

  inv.TargetAudience = std::vector<std::string>{};
  EXPECT_EQ(find(ValidateAppContent(inv), "app-content-target-audience-missing").Field, "targetAudience");
}

TEST(ValidationAppContent, Declarations) {
  AppContentInventory inv = completeInventory();
  inv.Declarations = {{"news", " NOT-APPLICABLE "}, {"health", "pending"}};
  auto got = ValidateAppContent(inv);
  std::vector<CheckResult> decl;
  for (const auto& r : got)
    if (r.Field.rfind("declarations.", 0) == 0) decl.push_back(r);
  ASSERT_EQ(decl.size(), 2u);
  EXPECT_EQ(decl[0].ID, "app-content-required-declaration-missing");
  EXPECT_EQ(decl[0].Field, "declarations.financial-features");
  EXPECT_EQ(decl[1], (CheckResult{"app-content-declaration-pending", "error", "", "declarations.health",
                                  "health declaration is unresolved.",
                                  "Complete the declaration in Play Console or explicitly mark it not-applicable "
                                  "after review."}));

  // A present key with an empty value passes the presence rule and fails the status rule;
  // extra declarations are judged in byte order of their names.
  inv.Declarations = {
      {"financial-features", ""}, {"health", "complete"}, {"news", "complete"}, {"Zeta", "open"}, {"alpha", "todo"}};
  got = ValidateAppContent(inv);
  std::vector<std::string> fields;
  for (const auto& r : got)
    if (r.Field.rfind("declarations.", 0) == 0) fields.push_back(r.ID + " " + r.Field);
  EXPECT_EQ(fields, (std::vector<std::string>{"app-content-declaration-pending declarations.Zeta",
                                              "app-content-declaration-pending declarations.alpha",
                                              "app-content-declaration-pending declarations.financial-features"}));
}

TEST(ValidationAppContent, ReviewFlags) {
  for (std::optional<bool> flag : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    AppContentInventory inv = completeInventory();
    inv.PolicyDeclarationsReviewed = flag;
    inv.SensitivePermissionsReviewed = flag;
    auto got = ids(ValidateAppContent(inv));
    bool policy = std::find(got.begin(), got.end(), "app-content-policy-review-missing") != got.end();
    bool perms = std::find(got.begin(), got.end(), "app-content-sensitive-permissions-review-missing") != got.end();
    EXPECT_EQ(policy, !flag.value_or(false));
    EXPECT_EQ(perms, !flag.value_or(false));
  }
}

TEST(ValidationAppContent, SensitivePermissionsSortedByUntrimmedName) {
  AppContentInventory inv = completeInventory();
  inv.SensitivePermissions = {
      {"b.SMS", "pending"},
      {" z.LOCATION ", ""},  // the blank sorts first, the name is quoted trimmed
      {"a.CAMERA", " Not-Applicable "},
      {"   ", "complete"},
      {"c.\"odd\"", "complete?"},
  };
  const AppContentInventory before = inv;
  auto got = ValidateAppContent(inv);
  EXPECT_EQ(inv, before);
  std::vector<std::string> messages;
  for (const auto& r : got)
    if (r.ID == "app-content-sensitive-permission-pending") messages.push_back(r.Message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Sensitive permission \"\" has no completed declaration.",
                          "Sensitive permission \"z.LOCATION\" has no completed declaration.",
                          "Sensitive permission \"b.SMS\" has no completed declaration.",
                          "Sensitive permission \"c.\\\"odd\\\"\" has no completed declaration.",
                      }));
  auto r = find(got, "app-content-sensitive-permission-pending");
  EXPECT_EQ(r.Field, "sensitivePermissions");
  EXPECT_EQ(r.Remediation,
            "Confirm whether the permission is used and complete its Play policy declaration before release.");
}

// ---- JSON ----

TEST(ValidationAppContentJSON, EmptyInventory) {
  EXPECT_EQ(jsonx::Marshal(ToJSON(AppContentInventory{})),
            R"({"privacyPolicyUrl":"","supportEmail":"","ads":"","appAccess":"","targetAudience":null,)"
            R"("contentRatingStatus":"","dataSafetyStatus":"","policyDeclarationsReviewed":null,)"
            R"("sensitivePermissionsReviewed":null})");
}

TEST(ValidationAppContentJSON, FullInventoryRoundTrips) {
  AppContentInventory inv = completeInventory();
  inv.ReviewerInstructions = "Use <demo> & demo";
  inv.PolicyDeclarationsReviewed = false;
  const std::string text = jsonx::Marshal(ToJSON(inv));
  EXPECT_EQ(text,
            R"({"privacyPolicyUrl":"https://example.com/privacy","supportEmail":"support@example.com","ads":"no",)"
            R"("appAccess":"all-accessible","reviewerInstructions":"Use \u003cdemo\u003e \u0026 demo",)"
            R"("targetAudience":["18+"],"contentRatingStatus":"complete","dataSafetyStatus":"complete",)"
            R"("category":"PRODUCTIVITY","tags":["notes"],"initialCountries":["US"],)"
            R"("declarations":{"financial-features":"not-applicable","health":"not-applicable","news":"complete"},)"
            R"("policyDeclarationsReviewed":false,)"
            R"("sensitivePermissions":[{"name":"android.permission.CAMERA","status":"complete"}],)"
            R"("sensitivePermissionsReviewed":true})");
  auto back = UnmarshalAppContentInventory(text, jsonx::DecodePolicy::kStrict);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, inv);

  AppContentInventory empty_lists;
  empty_lists.TargetAudience = std::vector<std::string>{};
  EXPECT_NE(jsonx::Marshal(ToJSON(empty_lists)).find(R"("targetAudience":[])"), std::string::npos);
}

TEST(ValidationAppContentJSON, Decoding) {
  auto inv = UnmarshalAppContentInventory(
      R"({"PrivacyPolicyURL":"https://x.example","ADS":"yes","targetAudience":[],"policyDeclarationsReviewed":null,
          "sensitivePermissionsReviewed":true,"sensitivePermissions":[{"NAME":"p","status":"complete"},null]})",
      jsonx::DecodePolicy::kStrict);
  ASSERT_TRUE(inv.ok()) << inv.error().Message();
  EXPECT_EQ(inv->PrivacyPolicyURL, "https://x.example");
  EXPECT_EQ(inv->Ads, "yes");
  ASSERT_TRUE(inv->TargetAudience.has_value());
  EXPECT_TRUE(inv->TargetAudience->empty());
  EXPECT_FALSE(inv->PolicyDeclarationsReviewed.has_value());
  EXPECT_EQ(inv->SensitivePermissionsReviewed, std::optional<bool>(true));
  EXPECT_EQ(inv->SensitivePermissions, (std::vector<PermissionDeclaration>{{"p", "complete"}, {"", ""}}));

  auto absent = UnmarshalAppContentInventory("{}", jsonx::DecodePolicy::kStrict);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, AppContentInventory{});
}

TEST(ValidationAppContentJSON, Failures) {
  struct Case {
    const char* text;
    jsonx::DecodePolicy policy;
    const char* want;  // nullptr: no failure
  };
  using P = jsonx::DecodePolicy;
  const Case cases[] = {
      {R"({"ads":"yes","extra":1})", P::kStrict, R"(json: unknown field "extra")"},
      {R"({"ads":"yes","extra":1})", P::kLenient, nullptr},
      {R"({"sensitivePermissions":[{"name":"p","why":"x"}]})", P::kStrict, R"(json: unknown field "why")"},
      {R"({"sensitivePermissions":[{"name":"p","why":"x"}]})", P::kLenient, nullptr},
      {R"({"tags":"x"})", P::kLenient,
       "json: cannot unmarshal string into field tags of AppContentInventory (want array)"},
      {R"({"policyDeclarationsReviewed":"yes"})", P::kStrict,
       "json: cannot unmarshal string into field policyDeclarationsReviewed of AppContentInventory (want bool)"},
      {R"({"sensitivePermissionsReviewed":1})", P::kStrict,
       "json: cannot unmarshal number into field sensitivePermissionsReviewed of AppContentInventory (want bool)"},
      {R"({"sensitivePermissions":{}})", P::kStrict,
       "json: cannot unmarshal object into field sensitivePermissions of AppContentInventory (want array)"},
      {R"({"sensitivePermissions":["p"]})", P::kStrict,
       "json: cannot unmarshal string into field sensitivePermissions of AppContentInventory (want object)"},
      {R"({"sensitivePermissions":[{"name":7}]})", P::kStrict,
       "json: cannot unmarshal number into field sensitivePermissions.name of PermissionDeclaration (want string)"},
      {R"({"declarations":{"news":true}})", P::kStrict,
       "json: cannot unmarshal bool into field declarations of AppContentInventory (want string)"},
      {"[]", P::kStrict, "json: cannot unmarshal array into AppContentInventory (want object)"},
      {R"({"ads":"yes"} {"ads":"no"})", P::kStrict, "invalid character '{' after top-level value"},
      {R"({"ads":)", P::kLenient, "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = UnmarshalAppContentInventory(c.text, c.policy);
    if (!c.want) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace vantor::validation
