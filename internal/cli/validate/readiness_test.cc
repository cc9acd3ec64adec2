// The readiness commands end to end: the offline report, the remote group against the fake
// Play model, artifact and local checks, the app-content command, the legacy validators and
// the publish gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/cli/validate/legacy.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/checks_fixtures_test.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::validate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FakeGoogle;
using testsupport::RunResult;
namespace ct = preflight::checktest;

const std::string kEdits = leaf::kApps + "com.acme.app/edits";

// A small app bundle whose manifest names the package.
std::string bundleFor(const std::string& package) {
  const ct::El manifest{"manifest",
                        {ct::Package(package), ct::Int("versionCode", 7), ct::Str("versionName", "1.2")},
                        {ct::El{"uses-sdk", {ct::Int("minSdkVersion", 24), ct::Int("targetSdkVersion", 36)}},
                         ct::El{"application", {ct::Bool("allowBackup", false)}}}};
  return zipx::ziptest::Build({{.name = "BundleConfig.pb", .data = "cfg"},
                               {.name = "base/manifest/AndroidManifest.xml", .data = ct::ProtoXML(manifest)},
                               {.name = "base/resources.pb", .data = "table"}});
}

class ReadinessTest : public leaf::PlayCommandTest {
 protected:
  ReadinessTest() {
    work.Write("app.aab", bundleFor("com.acme.app"));
    work.Write("other.aab", bundleFor("com.other"));
    work.Write("app.zip", bundleFor("com.acme.app"));
    work.Write("plain.aab", "not a zip");
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  static jsonx::Value json(const std::string& out) {
    auto v = jsonx::Parse(out);
    EXPECT_TRUE(v.ok()) << out;
    return v.ok() ? *v : jsonx::Value();
  }

  // "id state" of every check of a report.
  static std::vector<std::string> checks(const jsonx::Value& report) {
    std::vector<std::string> out;
    for (const auto& c : report.Get("checks").items()) {
      out.push_back(c.Get("id").string_value() + " " + c.Get("state").string_value());
    }
    return out;
  }

  static const jsonx::Value* check(const jsonx::Value& report, const std::string& id) {
    for (const auto& c : report.Get("checks").items()) {
      if (c.Get("id").string_value() == id) return &c;
    }
    return nullptr;
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"vantor-readiness"};
  testsupport::ScopedCwd cwd{work.Path()};
};

TEST_F(ReadinessTest, OfflineReportWithoutInputs) {
  RunResult r = Run({"validate", "--offline"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Readiness complete: 0 blocking, 3 warning, 3 info, 2 manual follow-up\n");
  const jsonx::Value report = json(r.out);
  EXPECT_EQ(checks(report),
            (std::vector<std::string>{"artifact-not-provided warning", "local-listings-skipped info",
                                      "local-screenshots-skipped info", "release-notes-not-provided warning",
                                      "app-content-inventory-not-provided warning", "remote-checks-skipped info",
                                      "manual-data-safety manual", "manual-policy-review manual"}));
  EXPECT_EQ(jsonx::EncodeLine(report.Get("summary")),
            "{\"blocking\":0,\"warnings\":3,\"info\":3,\"manual\":2,\"ready\":true}\n");

  RunResult strict = Run({"validate", "--offline", "--strict"});
  EXPECT_EQ(strict.code, 1);
  EXPECT_THAT(strict.err, Not(HasSubstr("Error:")));

  RunResult bare = Run({"validate"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_THAT(bare.err, HasSubstr("vantor validate --package <name> [flags]"));
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(ReadinessTest, AppContentAndSubmissionCommands) {
  work.Write("inv.json", R"({"unknown":1})");
  RunResult invalid = Run({"validate", "app-content", "--json", "@inv.json"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(checks(json(invalid.out)), std::vector<std::string>{"app-content-inventory-invalid blocking"});

  work.Write("two.json", "{} {}");
  RunResult two = Run({"validate", "--offline", "--app-content", "@two.json"});
  EXPECT_THAT(check(json(two.out), "app-content-inventory-invalid")->Get("message").string_value(),
              HasSubstr("unexpected trailing JSON value"));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } usage[] = {
      {{"validate", "app-content", "--json", "@inv.json", "extra"}, "Error: unexpected arguments: extra"},
      {{"validate", "app-content", "extra", "--json", "x"}, "Error: unexpected arguments: extra --json x"},
      {{"validate", "app-content"}, "Error: --json is required"},
  };
  for (const Case& c : usage) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_THAT(r.err, HasSubstr("vantor validate app-content --json"));
  }

  RunResult submission = Run({"validate", "submission", "--offline"});
  EXPECT_EQ(submission.code, 1);
  EXPECT_NE(check(json(submission.out), "local-listings-unreadable"), nullptr) << submission.out;
}

TEST_F(ReadinessTest, LegacyValidators) {
  RunResult zip = Run({"validate", "bundle", "--file", "app.zip"});
  EXPECT_EQ(zip.code, 0);
  EXPECT_THAT(zip.out, HasSubstr(R"({"valid":true,"warnings":["File does not have .aab extension"],"details":{)"));
  RunResult missing = Run({"validate", "bundle", "--file", "nope.aab"});
  EXPECT_EQ(missing.code, 0);
  EXPECT_THAT(missing.out, HasSubstr(R"("valid":false,"errors":["File not found: nope.aab"])"));
  RunResult none = Run({"validate", "bundle"});
  EXPECT_EQ(none.code, 1);
  EXPECT_THAT(none.err, HasSubstr("Error: --file is required"));

  work.Write("meta/en-US/title.txt", std::string(31, 'a'));
  work.Write("meta/en-US/listing.json", R"({"title":"ok"})");
  RunResult listing = Run({"validate", "listing", "--dir", "meta", "--format", "JSON"});
  EXPECT_EQ(listing.code, 0);
  EXPECT_THAT(listing.out, HasSubstr("[en-US] Title too long: 31/30 characters"));

  for (int i = 0; i < 9; ++i) work.Write("meta/en-US/images/phoneScreenshots/" + std::to_string(i) + ".PNG", "x");
  RunResult shots = Run({"validate", "screenshots", "--dir", "meta"});
  EXPECT_EQ(shots.code, 0);
  EXPECT_THAT(shots.out, HasSubstr("[en-US] phoneScreenshots has 9 screenshots (maximum: 8)"));

  EXPECT_EQ(formatBytes(1536), "1.5 KB");
  EXPECT_EQ(formatBytes(1048576), "1.0 MB");
  EXPECT_EQ(formatBytes(1023), "1023 B");
}

}  // namespace
}  // namespace vantor::cli::validate
