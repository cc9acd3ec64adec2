// `vantor preflight` end to end on small archives: the manifest, permissions and policy
// findings as the command prints them.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/jsonx/parse.h"
#include "internal/preflight/checks_fixtures_test.h"
#include "internal/preflight/preflight_run_test.h"

namespace vantor::preflight {
namespace {

using namespace checktest;  // NOLINT(google-build-using-namespace)
namespace zt = zipx::ziptest;
using runtest::RunPreflight;
using testsupport::RunResult;

const std::string kBundleWatchFace = VANTOR_TESTDATA_DIR "/bundletool/watch-face-from-tool.aab";

// A watch app under a placeholder package, debuggable, with a filtered activity that does
// not say whether it is exported and a service whose location type lacks its permission.
std::string watchAppAPK(uint32_t target_sdk) {
  const El manifest{
      "manifest",
      {Package("com.example.app"), Int("versionCode", 7), Str("versionName", "1.2")},
      {El{"uses-sdk", {Int("minSdkVersion", 26), Int("targetSdkVersion", target_sdk)}},
       Named("uses-feature", "android.hardware.type.watch"),
       Named("uses-permission", "android.permission.FOREGROUND_SERVICE"),
       Named("uses-permission", "android.permission.FOREGROUND_SERVICE_DATA_SYNC"),
       El{"application",
          {Bool("debuggable", true), Bool("allowBackup", false)},
          {Named("activity", ".Open", {}, {El{"intent-filter", {}, {Named("action", "org.app.OPEN")}}}),
           Named("service", ".Sync", {Str("foregroundServiceType", "dataSync|location"), Bool("exported", false)})}}}};
  return zt::Build({{.name = "AndroidManifest.xml", .data = BinaryXML(manifest, /*utf8=*/false)},
                    {.name = "resources.arsc", .data = "table"},
                    {.name = "classes.dex", .data = std::string("dex\n035\0", 8)}});
}

// "scanner/check severity: message" for every finding of the JSON report.
std::vector<std::string> findingLines(const jsonx::Value& report) {
  std::vector<std::string> out;
  for (const jsonx::Value& f : report.Get("findings").items()) {
    out.push_back(f.Get("scanner").string_value() + "/" + f.Get("check").string_value() + " " +
                  f.Get("severity").string_value() + ": " + f.Get("message").string_value());
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasCheck(const std::vector<std::string>& lines, const std::string& scanner_check) {
  for (const std::string& l : lines) {
    if (l.starts_with(scanner_check + " ")) return true;
  }
  return false;
}

TEST(PreflightChecksEndToEndTest, ReportsManifestPermissionAndPolicyFindings) {
  const std::string debuggable = "manifest/debuggable error: android:debuggable is true";
  const std::string placeholder =
      "manifest/package_name error: package name \"com.example.app\" uses a reserved placeholder prefix";
  const std::string undeclared =
      "manifest/exported_undeclared error: activity .Open has an intent filter but no android:exported";
  const std::string fgs =
      "manifest/foreground_service_type error: service .Sync declares foregroundServiceType \"location\" without "
      "android.permission.FOREGROUND_SERVICE_LOCATION";
  const std::string fgs_info =
      "permissions/dangerous_permissions info: android.permission.FOREGROUND_SERVICE (Foreground service)";
  auto below = [](int target) {
    return "policy/target_sdk error: targetSdkVersion " + std::to_string(target) +
           " is below the Play minimum of 35 for wear submissions (effective 2026-08-31)";
  };
  struct Case {
    uint32_t target;
    bool exported_undeclared;
    bool foreground_service_type;
  } cases[] = {{30, false, false}, {31, true, false}, {34, true, true}};
  for (const Case& c : cases) {
    zt::TempFile apk(watchAppAPK(c.target), ".apk");
    RunResult r = RunPreflight({"--file", apk.path(), "--output", "json"});
    EXPECT_EQ(r.code, 1) << "errors reach the default --fail-on";
    EXPECT_EQ(r.err, "");
    auto report = jsonx::Parse(r.out);
    ASSERT_TRUE(report.ok()) << r.out;
    const std::vector<std::string> lines = findingLines(*report);
    const std::string at = "target " + std::to_string(c.target) + ": " + r.out;
    EXPECT_TRUE(has(lines, debuggable)) << at;
    EXPECT_TRUE(has(lines, placeholder)) << at;
    EXPECT_EQ(has(lines, undeclared), c.exported_undeclared) << at;
    EXPECT_FALSE(hasCheck(lines, "manifest/exported_component")) << at;
    EXPECT_EQ(has(lines, fgs), c.foreground_service_type) << at;
    EXPECT_TRUE(has(lines, fgs_info)) << at;
    EXPECT_TRUE(has(lines, below(static_cast<int>(c.target)))) << at;
    EXPECT_TRUE(has(lines, "policy/upload_format info: scanned artifact is an APK")) << at;
    EXPECT_FALSE(hasCheck(lines, "manifest/resources")) << at;

    const jsonx::Value& policy = report->Get("target_sdk_policy");
    EXPECT_EQ(policy.Get("app_type").string_value(), "wear");
    EXPECT_EQ(policy.Get("minimum").Int64(), 35);
    EXPECT_EQ(policy.Get("detected_from").string_value(), "android.hardware.type.watch");
    EXPECT_EQ(report->Get("package").string_value(), "com.example.app");
    EXPECT_EQ(report->Get("target_sdk").Int64(), static_cast<int64_t>(c.target));
  }
}

TEST(PreflightChecksEndToEndTest, FailOnWarnPrintsTheWholeReportAndNothingAfter) {
  // Warnings only: a mobile app at the current minimum that still backs up its data.
  const El manifest{"manifest",
                    {Package("org.vantor.app"), Int("versionCode", 3)},
                    {El{"uses-sdk", {Int("minSdkVersion", 24), Int("targetSdkVersion", 36)}},
                     El{"application", {Bool("allowBackup", true)}}}};
  zt::TempFile aab(zt::Build({{.name = "base/manifest/AndroidManifest.xml", .data = ProtoXML(manifest)},
                              {.name = "base/resources.pb", .data = "table"}}),
                   ".aab");
  // The other scanners are left out so that the expected findings stay exact.
  const std::vector<std::string> base = {"--file", aab.path(), "--only", "manifest,permissions,policy"};
  auto with = [&base](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };
  RunResult pass = RunPreflight(with({"--output", "json"}));
  EXPECT_EQ(pass.code, 0) << pass.out << pass.err;

  RunResult r = RunPreflight(with({"--output", "json", "--fail-on", "warn"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pass.out) << "the same report, and nothing after it";
  auto report = jsonx::Parse(r.out);
  ASSERT_TRUE(report.ok()) << r.out;
  EXPECT_EQ(findingLines(*report),
            std::vector<std::string>{"manifest/allow_backup warning: android:allowBackup is true"});
  EXPECT_EQ(report->Get("errors").Int64(), 0);
  EXPECT_EQ(report->Get("warnings").Int64(), 1);

  RunResult text = RunPreflight(with({"--fail-on", "warn"}));
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.err, "");
  const size_t summary = text.out.rfind("\n\nSummary: ");
  ASSERT_NE(summary, std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\n', summary + 2), text.out.size() - 1) << "the summary line ends the output";
}

// A real watch-face bundle: its required watch feature makes it a wear app.
TEST(PreflightChecksEndToEndTest, RealWatchFaceBundleIsAWearApp) {
  RunResult r = RunPreflight({"--file", kBundleWatchFace, "--output", "json", "--only", "manifest,permissions,policy"});
  auto report = jsonx::Parse(r.out);
  ASSERT_TRUE(report.ok()) << r.out << r.err;
  const jsonx::Value& policy = report->Get("target_sdk_policy");
  EXPECT_EQ(policy.Get("app_type").string_value(), "wear");
  EXPECT_EQ(policy.Get("detected_from").string_value(), "android.hardware.type.watch");
  const std::vector<std::string> lines = findingLines(*report);
  EXPECT_TRUE(has(lines, "permissions/dangerous_permissions info: android.permission.BODY_SENSORS (Body sensors)"))
      << r.out;
  EXPECT_FALSE(hasCheck(lines, "manifest/manifest_undecodable")) << r.out;
}

}  // namespace
}  // namespace vantor::preflight
