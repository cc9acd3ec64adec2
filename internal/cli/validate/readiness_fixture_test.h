// Test support for the readiness commands (include from *_test.cc only): the Play command
// fixture with the fake Play model, a working directory holding app bundles built for
// com.acme.app ("app.aab", also as "app.zip") and for com.other ("other.aab") and a file that is
// not a ZIP ("plain.aab"), and readers of the request log and of printed JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/checks_fixtures_test.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::validate::readinesstest {

inline const std::string kEdits = leaf::kApps + "com.acme.app/edits";

// A small app bundle whose manifest names the package, version code 7, version name "1.2".
inline std::string BundleFor(const std::string& package) {
  namespace ct = preflight::checktest;
  const ct::El manifest{"manifest",
                        {ct::Package(package), ct::Int("versionCode", 7), ct::Str("versionName", "1.2")},
                        {ct::El{"uses-sdk", {ct::Int("minSdkVersion", 24), ct::Int("targetSdkVersion", 36)}},
                         ct::El{"application", {ct::Bool("allowBackup", false)}}}};
  return zipx::ziptest::Build({{.name = "BundleConfig.pb", .data = "cfg"},
                               {.name = "base/manifest/AndroidManifest.xml", .data = ct::ProtoXML(manifest)},
                               {.name = "base/resources.pb", .data = "table"}});
}

class ReadinessCommandTest : public leaf::PlayCommandTest {
 protected:
  ReadinessCommandTest() {
    work.Write("app.aab", BundleFor("com.acme.app"));
    work.Write("other.aab", BundleFor("com.other"));
    work.Write("app.zip", BundleFor("com.acme.app"));
    work.Write("plain.aab", "not a zip");
  }

  // "METHOD path" of every API request.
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

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"vantor-readiness"};
  testsupport::ScopedCwd cwd{work.Path()};
};

}  // namespace vantor::cli::validate::readinesstest
