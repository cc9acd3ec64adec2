#include "internal/preflight/sdk_checks.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/preflight_run_test.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_fixtures_test.h"
#include "internal/preflight/sdk_index.h"

namespace vantor::preflight {
namespace {

namespace zt = zipx::ziptest;
using runtest::RunPreflight;
using sdktest::ContextFixture;
using sdktest::DexWith;
using testsupport::RunResult;

// The first dex signature of the table row with the ID.
std::string signatureOf(std::string_view id) {
  for (const knownSDK& row : knownSDKs()) {
    if (row.id == id) return std::string(row.dex_prefixes.front());
  }
  ADD_FAILURE() << "no SDK " << id;
  return {};
}

std::vector<zt::FileDef> dexWithSDKs(const std::vector<std::string>& ids) {
  std::vector<std::string> signatures;
  for (const std::string& id : ids) signatures.push_back(signatureOf(id));
  return {{.name = "classes.dex", .data = DexWith(signatures)}};
}

struct manifestFields {
  std::vector<std::string> permissions{};
  std::optional<std::string> billing_version{};  // the billing meta-data entry
  int64_t target_sdk = 34;
  std::optional<bool> cleartext{};
  std::optional<bool> backup{};
};

Manifest manifestOf(const manifestFields& s) {
  Manifest m;
  m.Package = "org.vantor.app";
  m.TargetSdk = s.target_sdk;
  for (const std::string& p : s.permissions) m.Permissions.push_back({p});
  m.Application.Present = true;
  m.Application.MetaData.push_back({"com.example.other", "1.0"});
  if (s.billing_version) m.Application.MetaData.push_back({std::string(kBillingVersionMetaData), *s.billing_version});
  m.Application.UsesCleartextTraffic = s.cleartext;
  m.Application.AllowBackup = s.backup;
  return m;
}

// "check severity: message" per finding; entries must stay empty.
std::vector<std::string> summary(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    EXPECT_EQ(f.Entry, "") << f.Check;
    out.push_back(f.Check + " " + f.Severity + ": " + f.Message);
  }
  return out;
}

// Hints and references, per check and severity: every one must be met by the cases.
class SDKChecksTest : public ::testing::Test {
 protected:
  void Record(const std::vector<Finding>& findings) {
    for (const Finding& f : findings) seen_[f.Check + " " + f.Severity] = {f.Hint, f.Ref};
  }
  void CheckHintsAndRefs(const std::map<std::string, std::pair<std::string, std::string>>& want) {
    EXPECT_EQ(seen_, want);
  }

 private:
  std::map<std::string, std::pair<std::string, std::string>> seen_;
};

constexpr const char* kBilling = "com.android.vending.BILLING";
constexpr const char* kAdID = "com.google.android.gms.permission.AD_ID";

TEST_F(SDKChecksTest, Billing) {
  const std::string version_msg = "; minimum 8 for ordinary submissions from 2026-08-31";
  const std::string unknown_version =
      "billing_version warning: Billing Library version could not be established from "
      "manifest metadata";
  const std::string play = "play_billing info: Google Play Billing Library detected";
  struct Case {
    const char* name;
    std::vector<std::string> sdks;
    std::optional<manifestFields> manifest;  // none: the archive's manifest does not decode
    std::vector<std::string> want;
  } cases[] = {
      {"7.1.1 is below the minimum",
       {"google_play_billing"},
       manifestFields{.permissions = {kBilling}, .billing_version = "7.1.1"},
       {play, "billing_version error: Billing Library 7.1.1" + version_msg}},
      {"8.0.0 meets it",
       {"google_play_billing"},
       manifestFields{.permissions = {kBilling}, .billing_version = "8.0.0"},
       {play, "billing_version info: Billing Library 8.0.0" + version_msg}},
      {"a short form counts",
       {"google_play_billing"},
       manifestFields{.billing_version = "8"},
       {play, "billing_version info: Billing Library 8" + version_msg}},
      {"numbers compare by value",
       {"google_play_billing"},
       manifestFields{.billing_version = "10.0.0"},
       {play, "billing_version info: Billing Library 10.0.0" + version_msg}},
      {"a pre-release is below its release",
       {"google_play_billing"},
       manifestFields{.billing_version = "8.0.0-rc01"},
       {play, "billing_version error: Billing Library 8.0.0-rc01" + version_msg}},
      {"no meta-data", {"google_play_billing"}, manifestFields{.permissions = {kBilling}}, {play, unknown_version}},
      {"unparsable meta-data",
       {"google_play_billing"},
       manifestFields{.billing_version = "v8.0.0"},
       {play, unknown_version}},
      {"permission without any billing SDK",
       {},
       manifestFields{.permissions = {kBilling}},
       {"billing_permission warning: com.android.vending.BILLING is declared but no Play Billing implementation was "
        "detected",
        unknown_version}},
      {"permission with a wrapper only",
       {"revenuecat"},
       manifestFields{.permissions = {kBilling}, .billing_version = "7.0.0"},
       {"billing_version error: Billing Library 7.0.0" + version_msg,
        "billing_wrapper warning: RevenueCat was detected without the Google Play Billing Library"}},
      {"wrappers without a manifest",
       {"adapty", "qonversion"},
       std::nullopt,
       {"billing_wrapper warning: Adapty was detected without the Google Play Billing Library",
        "billing_wrapper warning: Qonversion was detected without the Google Play Billing Library"}},
      {"wrapper beside Play Billing",
       {"google_play_billing", "revenuecat"},
       manifestFields{.billing_version = "8.1.0"},
       {play, "billing_version info: Billing Library 8.1.0" + version_msg}},
      {"Play Billing with an undecodable manifest", {"google_play_billing"}, std::nullopt, {unknown_version}},
      {"payments beside Play Billing, in table order",
       {"paypal", "google_play_billing", "stripe"},
       manifestFields{.billing_version = "8.0.0"},
       {"third_party_payments info: third-party payment SDK detected: Stripe, PayPal", play,
        "billing_version info: Billing Library 8.0.0" + version_msg}},
      {"payments without Play Billing",
       {"paypal", "stripe"},
       manifestFields{},
       {"third_party_payments warning: third-party payment SDK detected: Stripe, PayPal"}},
      {"nothing at all", {}, manifestFields{.billing_version = "7.1.1"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<zt::FileDef> files = dexWithSDKs(c.sdks);
    if (!c.manifest) files.push_back({.name = "AndroidManifest.xml", .data = std::string("\x03\x00garbage", 9)});
    ContextFixture f(files);
    if (c.manifest) f.ctx->manifest = manifestOf(*c.manifest);
    std::vector<Finding> got = scanBilling(*f.ctx);
    EXPECT_EQ(summary(got), c.want) << c.name;
    Record(got);
  }
  const std::string payments(kPaymentsPolicyURL), deprecation(kBillingDeprecationURL);
  const std::string unknown_hint =
      "verify com.google.android.play.billingclient.version in the merged manifest; "
      "ordinary submissions require Billing Library 8+ from 2026-08-31";
  CheckHintsAndRefs({
      {"third_party_payments info",
       {"both Play Billing and a third-party processor are present; ensure digital goods route through Play Billing",
        payments}},
      {"third_party_payments warning",
       {"Play requires Google Play Billing for in-app digital goods; third-party processors are permitted only for "
        "physical goods or an approved exemption",
        payments}},
      {"billing_permission warning", {"remove the permission if the app no longer sells in-app products", payments}},
      {"play_billing info",
       {"Play enforces a minimum Billing Library version for new uploads; keep the dependency current", deprecation}},
      {"billing_version info", {"version read from com.google.android.play.billingclient.version", deprecation}},
      {"billing_version error",
       {"upgrade to Billing Library 8+; a Play Console-approved v7 extension can apply through 2026-11-01, which this "
        "standard-deadline check does not assume",
        deprecation}},
      {"billing_version warning", {unknown_hint, deprecation}},
      {"billing_wrapper warning",
       {"billing wrappers depend on Play Billing; confirm the dependency was not stripped", ""}},
  });
}

TEST_F(SDKChecksTest, Privacy) {
  const std::string ads_finding = "ads_sdk info: advertising SDK detected: Google Mobile Ads (AdMob)";
  struct Case {
    const char* name;
    std::vector<std::string> sdks;
    std::optional<manifestFields> manifest;
    std::vector<std::string> want;
  } cases[] = {
      {"ads at target 33 without the advertising-ID permission",
       {"admob"},
       manifestFields{.target_sdk = 33},
       {ads_finding,
        "advertising_id warning: an ads/attribution SDK is present but com.google.android.gms.permission.AD_ID is "
        "not declared (targetSdk 33)"}},
      {"ads at target 32", {"admob"}, manifestFields{.target_sdk = 32}, {ads_finding}},
      {"ads with the permission", {"admob"}, manifestFields{.permissions = {kAdID}, .target_sdk = 35}, {ads_finding}},
      {"permission without ads or tracking",
       {"stripe"},
       manifestFields{.permissions = {kAdID}},
       {"advertising_id info: com.google.android.gms.permission.AD_ID is declared but no ads or attribution SDK was "
        "detected"}},
      {"tracking in table order, cleartext and backup",
       {"crashlytics", "firebase_analytics"},
       manifestFields{.permissions = {kAdID}, .cleartext = true, .backup = true},
       {"tracking_sdk info: analytics/attribution SDK detected: Firebase Analytics, Firebase Crashlytics",
        "insecure_transit warning: cleartext traffic is enabled while data-collecting SDKs are present",
        "backup_exposure info: allowBackup is enabled while data-collecting SDKs are present"}},
      {"explicitly off",
       {"adjust"},
       manifestFields{.permissions = {kAdID}, .cleartext = false, .backup = false},
       {"tracking_sdk info: analytics/attribution SDK detected: Adjust"}},
      {"cleartext without data-collecting SDKs", {}, manifestFields{.cleartext = true, .backup = true}, {}},
      {"both kinds without a manifest",
       {"unity_ads", "sentry"},
       std::nullopt,
       {"tracking_sdk info: analytics/attribution SDK detected: Sentry",
        "ads_sdk info: advertising SDK detected: Unity Ads"}},
  };
  for (const Case& c : cases) {
    ContextFixture f(dexWithSDKs(c.sdks));
    if (c.manifest) f.ctx->manifest = manifestOf(*c.manifest);
    std::vector<Finding> got = scanPrivacy(*f.ctx);
    EXPECT_EQ(summary(got), c.want) << c.name;
    Record(got);
  }
  const std::string data_safety(kDataSafetyURL);
  CheckHintsAndRefs({
      {"tracking_sdk info",
       {"every data type these SDKs collect must be disclosed in the Data safety form, including data collected by "
        "the SDK itself",
        data_safety}},
      {"ads_sdk info",
       {"declare the app as containing ads in the Play Console and disclose ad-related data collection", data_safety}},
      {"advertising_id warning",
       {"apps targeting Android 13+ must declare this permission to receive the advertising ID; without it the SDK "
        "reads zeros",
        std::string(kAdvertisingIDURL)}},
      {"advertising_id info",
       {"remove the permission if the advertising ID is unused; declaring it commits you to a Data safety disclosure",
        data_safety}},
      {"insecure_transit warning",
       {"the Data safety form asks whether data is encrypted in transit; cleartext contradicts that claim",
        data_safety}},
      {"backup_exposure info",
       {"exclude analytics identifiers and tokens from backups via android:dataExtractionRules", ""}},
  });
}

// ---- End to end: vantor preflight on an APK built by the test ----

// A binary-XML manifest declaring the billing permission and the billing version.
std::string billingManifestXML(const std::string& version) {
  using namespace testenc;  // NOLINT(google-build-using-namespace)
  const std::string android(kAndroidNamespace);
  AxmlDoc doc;
  doc.Namespace("android", android)
      .Start("manifest", {AStr("", "package", "org.vantor.shop"), ATyped(android, "versionCode", 0x10, 3)})
      .Start("uses-sdk", {ATyped(android, "minSdkVersion", 0x10, 24), ATyped(android, "targetSdkVersion", 0x10, 35)})
      .End()
      .Start("uses-permission", {AStr(android, "name", kBilling)})
      .End()
      .Start("application")
      .Start("meta-data",
             {AStr(android, "name", std::string(kBillingVersionMetaData)), AStr(android, "value", version)})
      .End()
      .End()
      .End();
  return doc.Build();
}

// The billing findings of a JSON report, each as the report wrote it.
std::vector<std::string> billingFindingsJSON(const std::string& report) {
  auto v = jsonx::Parse(report);
  if (!v.ok()) {
    ADD_FAILURE() << v.error().Message() << "\n" << report;
    return {};
  }
  std::vector<std::string> out;
  for (const jsonx::Value& f : v->Get("findings").items()) {
    if (f.Get("scanner").string_value() == "billing") out.push_back(jsonx::Marshal(f));
  }
  return out;
}

TEST(SDKChecksEndToEndTest, PreflightReportsBillingFindings) {
  const std::string payments(kPaymentsPolicyURL), deprecation(kBillingDeprecationURL);
  auto finding = [](const std::string& check, const std::string& severity, const std::string& message,
                    const std::string& hint, const std::string& ref) {
    return R"({"scanner":"billing","check":")" + check + R"(","severity":")" + severity + R"(","message":")" + message +
           R"(","hint":")" + hint + R"(","ref":")" + ref + R"("})";
  };

  // Play Billing 7.1.1 beside Stripe.
  zt::TempFile old_billing(zt::Build({{.name = "AndroidManifest.xml", .data = billingManifestXML("7.1.1")},
                                      {.name = "classes.dex",
                                       .data = DexWith({"Lcom/android/billingclient/api/", "Lcom/stripe/android/"})}}),
                           ".apk");
  RunResult r = RunPreflight({"--file", old_billing.path(), "--output", "json"});
  EXPECT_EQ(r.code, 1);  // the billing_version error meets the default --fail-on error
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      billingFindingsJSON(r.out),
      (std::vector<std::string>{
          finding("third_party_payments", "info", "third-party payment SDK detected: Stripe",
                  "both Play Billing and a third-party processor are present; ensure digital goods route through Play "
                  "Billing",
                  payments),
          finding("play_billing", "info", "Google Play Billing Library detected",
                  "Play enforces a minimum Billing Library version for new uploads; keep the dependency current",
                  deprecation),
          finding("billing_version", "error",
                  "Billing Library 7.1.1; minimum 8 for ordinary submissions from 2026-08-31",
                  "upgrade to Billing Library 8+; a Play Console-approved v7 extension can apply through 2026-11-01, "
                  "which this standard-deadline check does not assume",
                  deprecation)}));

  // Stripe alone, the permission and version 8.0.0: then --fail-on warn fails after the report.
  zt::TempFile stripe_only(zt::Build({{.name = "AndroidManifest.xml", .data = billingManifestXML("8.0.0")},
                                      {.name = "classes.dex", .data = DexWith({"Lcom/stripe/android/"})}}),
                           ".apk");
  const std::vector<std::string> want = {
      finding("third_party_payments", "warning", "third-party payment SDK detected: Stripe",
              "Play requires Google Play Billing for in-app digital goods; third-party processors are permitted only "
              "for physical goods or an approved exemption",
              payments),
      finding("billing_permission", "warning",
              "com.android.vending.BILLING is declared but no Play Billing implementation was detected",
              "remove the permission if the app no longer sells in-app products", payments),
      finding("billing_version", "info", "Billing Library 8.0.0; minimum 8 for ordinary submissions from 2026-08-31",
              "version read from com.google.android.play.billingclient.version", deprecation)};
  r = RunPreflight({"--file", stripe_only.path(), "--output", "json", "--only", "billing"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(billingFindingsJSON(r.out), want);
  const std::string report = r.out;

  r = RunPreflight({"--file", stripe_only.path(), "--output", "json", "--only", "billing", "--fail-on", "warn"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, report);  // the report, and nothing printed after it
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vantor::preflight
