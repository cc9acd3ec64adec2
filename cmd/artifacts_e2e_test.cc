// The bundle, APK, side-file, generated/system APK and recovery commands of the standalone
// program, run from a shell against vantor-fake-play.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/jsonx/value.h"
#include "testsupport/fake_google.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using jsonx::Value;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakePlayProgram;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr const char* kSeed = R"({
  "apps": {"p": {
    "apks": [{"versionCode": 12}],
    "generatedApks": {"5": [{"generatedUniversalApk": {"downloadId": "abc"}}]},
    "downloads": {"abc": "generated-bytes"},
    "systemApks": {"5": [{"variantId": 1}]},
    "appRecoveries": [
      {"appRecoveryId": "1", "status": "RECOVERY_STATUS_DRAFT",
       "targeting": {"versionList": {"versionCodes": ["4"]}}}]}},
  "edits": [{"id": "E1", "package": "p"}]})";

class ArtifactCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(fake.port(), 0); }

  RunResult Run(std::vector<std::string> args) const {
    return fake.RunStandalone(VANTOR_STANDALONE_BIN, std::move(args));
  }
  // Each request since the last call as "GET /path?query", without the parameters every API
  // call carries (alt=json, prettyPrint=false).
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const Value& r : fake.TakeLog()) {
      std::string query;
      std::stringstream params(r.Get("query").string_value());
      for (std::string p; std::getline(params, p, '&');) {
        if (p.empty() || p == "alt=json" || p == "prettyPrint=false") continue;
        query += (query.empty() ? "?" : "&") + p;
      }
      out.push_back(r.Get("method").string_value() + " " + r.Get("path").string_value() + query);
    }
    return out;
  }
  // Scripts the fake's answer for a path (or every path below a prefix).
  void Answer(const std::string& def) const { ASSERT_EQ(fake.Post("/_fake/answer", def), 204); }

  TempDir dir{"artifacts-e2e"};
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", kSeed)}};
};

TEST_F(ArtifactCommands, BundleUploadPrintsTheBundleAndClassifiesRefusals) {
  dir.Write("app.aab", "bundle-bytes");
  dir.Write("empty.aab", "");
  RunResult r = Run({"bundles", "upload", "--package", "p", "--edit", "E1", "--file", "app.aab"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith(R"({"sha1":")")) << r.out;
  EXPECT_THAT(r.out, HasSubstr(R"("versionCode":13})"));
  std::vector<std::string> requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests[0], StartsWith("POST /upload/androidpublisher/v3/applications/p/edits/E1/bundles?"));

  RunResult empty = Run({"bundles", "upload", "--package", "p", "--edit", "E1", "--file", "empty.aab"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_THAT(empty.err, HasSubstr("bundle file is empty: empty.aab"));
  RunResult blank = Run({"bundles", "upload", "--package", "p", "--edit", " ", "--file", " "});
  EXPECT_THAT(blank.err, HasSubstr("--file is required"));
  EXPECT_TRUE(Requests().empty());

  Answer(R"({"method":"POST","prefix":"/upload/androidpublisher/v3/applications/p/edits/E1/bundles",)"
         R"("status":403,"message":"The caller does not have permission"})");
  RunResult denied = Run({"bundles", "upload", "--package", "p", "--edit", "E1", "--file", "app.aab"});
  EXPECT_EQ(denied.code, 13);
  EXPECT_THAT(denied.err, HasSubstr("failed to upload bundle: "));
}

TEST_F(ArtifactCommands, SideFilesGoToTheirTypedPaths) {
  dir.Write("m.txt", "symbols");
  RunResult r = Run({"deobfuscation", "upload", "--package", "p", "--edit", "E1", "--type", "NATIVECODE",
                     "--apk-version", "12", "--file", "m.txt"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"deobfuscationFile\":{\"symbolType\":\"nativeCode\"}}\n");
  std::vector<std::string> requests = Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(
      requests[0],
      StartsWith("POST /upload/androidpublisher/v3/applications/p/edits/E1/apks/12/deobfuscationFiles/nativeCode?"));

  RunResult set = Run({"expansion", "update", "--package", "p", "--edit", "E1", "--apk-version", "12", "--type",
                       "Patch", "--references-version", "11"});
  EXPECT_EQ(set.code, 0) << set.err;
  RunResult got = Run({"expansion", "get", "--package", "p", "--edit", "E1", "--apk-version", "12", "--type", "Patch"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.out, "{\"referencesVersion\":11}\n");
  requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1], "GET /androidpublisher/v3/applications/p/edits/E1/apks/12/expansionFiles/patch");

  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{"deobfuscation", "upload", "--package", "p", "--edit", "E1", "--type", "native", "--apk-version", "12",
        "--file", "none.txt"},
       1,
       "--type must be 'proguard' or 'nativeCode'"},
      {{"deobfuscation", "upload", "--package", "p", "--edit", "E1", "--type", "proguard", "--apk-version", " 12",
        "--file", "m.txt"},
       1,
       "invalid --apk-version: "},
      {{"expansion", "get", "--package", "p", "--edit", "E1", "--apk-version", "x"}, 2, "--apk-version"},
      {{"expansion", "get", "--package", "p", "--edit", "E1", "--apk-version", "12", "--type", "obb"}, 1, "--type"},
  };
  for (const Refusal& c : refusals) {
    RunResult refused = Run(c.args);
    EXPECT_EQ(refused.code, c.code) << c.args[2] << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(c.message));
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ArtifactCommands, GeneratedApkDownloadWritesInsideTheOutputDirectory) {
  RunResult r = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                     "--output", "out", "--format", "TABLE"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("out/p_5_abc.apk"));
  EXPECT_EQ(dir.Read("out/p_5_abc.apk"), testsupport::FakeGoogle::ZipOf("generated-bytes"));
  struct stat st {};
  ASSERT_EQ(stat(dir.Join("out/p_5_abc.apk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_THAT(Requests(),
              ::testing::ElementsAre(
                  "GET /androidpublisher/v3/applications/p/generatedApks/5/downloads/abc:download?alt=media"));

  RunResult here = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc"});
  EXPECT_EQ(here.code, 0) << here.err;
  EXPECT_EQ(here.out, R"({"downloaded":true,"path":"p_5_abc.apk","size":)" +
                          std::to_string(testsupport::FakeGoogle::ZipOf("generated-bytes").size()) + "}\n");

  RunResult missing = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id",
                           "nope", "--output", "gone"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(access(dir.Join("gone/p_5_nope.apk").c_str(), F_OK), -1);

  RunResult escape = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id",
                          "../../x", "--output", "out"});
  EXPECT_EQ(escape.code, 1);
  EXPECT_THAT(escape.err, HasSubstr("--download-id must be a single file-name part"));
  RunResult pretty = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                          "--format", "table", "--pretty"});
  EXPECT_NE(pretty.code, 0);
  Requests();

  Answer(R"({"method":"GET","path":"/androidpublisher/v3/applications/p/generatedApks/5/downloads/abc:download",)"
         R"("status":206,"body":"part"})");
  RunResult partial = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id",
                           "abc", "--output", "partial"});
  EXPECT_EQ(partial.code, 1);
  EXPECT_THAT(partial.err, HasSubstr("download failed with status: 206 Partial Content"));
  EXPECT_EQ(access(dir.Join("partial/p_5_abc.apk").c_str(), F_OK), -1);
}

TEST_F(ArtifactCommands, RecoveryChecksBeforeAnyRequest) {
  RunResult unconfirmed = Run({"recovery", "deploy", "--package", "p", "--recovery-id", "1"});
  EXPECT_EQ(unconfirmed.code, 1);
  EXPECT_THAT(unconfirmed.err, HasSubstr("--confirm is required (this action affects users)"));
  RunResult no_id = Run({"recovery", "deploy", "--package", "p"});
  EXPECT_THAT(no_id.err, HasSubstr("--recovery-id is required"));
  EXPECT_TRUE(Requests().empty());

  RunResult all = Run({"recovery", "list", "--package", "p", "--version-code", "0"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr(R"("appRecoveryId":"1")"));
  RunResult none = Run({"recovery", "list", "--package", "p", "--version-code", "7"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_THAT(none.out, ::testing::Not(HasSubstr("appRecoveryId")));
  EXPECT_THAT(Requests(),
              ::testing::ElementsAre("GET /androidpublisher/v3/applications/p/appRecoveries",
                                     "GET /androidpublisher/v3/applications/p/appRecoveries?versionCode=7"));

  RunResult deployed = Run({"recovery", "deploy", "--package", "p", "--recovery-id", "1", "--confirm"});
  EXPECT_EQ(deployed.code, 0) << deployed.err;
  EXPECT_THAT(fake.Get("/_fake/state"), HasSubstr(R"("status":"RECOVERY_STATUS_ACTIVE")"));
}

// Under --dry-run the mutations reach the fake not at all; the downloads, reads that the
// dry-run layer lets through, still write their files.
TEST_F(ArtifactCommands, DryRunSendsNoMutation) {
  dir.Write("app.aab", "bundle-bytes");
  dir.Write("app.apk", "apk-bytes");
  dir.Write("m.txt", "symbols");
  dir.Write("main.obb", "obb");
  const std::vector<std::vector<std::string>> mutations = {
      {"bundles", "upload", "--package", "p", "--edit", "E1", "--file", "app.aab"},
      {"apks", "upload", "--package", "p", "--edit", "E1", "--file", "app.apk"},
      {"apks", "addexternallyhosted", "--package", "p", "--edit", "E1", "--json",
       R"({"externallyHostedApk":{"packageName":"p"}})"},
      {"deobfuscation", "upload", "--package", "p", "--edit", "E1", "--type", "proguard", "--apk-version", "12",
       "--file", "m.txt"},
      {"expansion", "upload", "--package", "p", "--edit", "E1", "--apk-version", "12", "--file", "main.obb"},
      {"expansion", "patch", "--package", "p", "--edit", "E1", "--apk-version", "12", "--references-version", "11"},
      {"internal-sharing", "upload-apk", "--package", "p", "--file", "app.apk"},
      {"internal-sharing", "upload-bundle", "--package", "p", "--file", "app.aab"},
      {"system-apks", "create", "--package", "p", "--version-code", "5", "--json",
       R"({"deviceSpec":{"screenDensity":320}})"},
      {"recovery", "create", "--package", "p", "--json", R"({"targeting":{"allUsers":{"isAllUsersRequested":true}}})"},
      {"recovery", "deploy", "--package", "p", "--recovery-id", "1", "--confirm"},
      {"recovery", "cancel", "--package", "p", "--recovery-id", "1"},
      {"recovery", "add-targeting", "--package", "p", "--recovery-id", "1", "--json",
       R"({"targetingUpdate":{"regions":{"regionCode":["DE"]}}})"},
  };
  const std::string before = fake.Get("/_fake/state");
  for (std::vector<std::string> args : mutations) {
    args.insert(args.begin(), "--dry-run");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_EQ(r.out, "{}\n") << args[1] << " " << args[2];
    for (const std::string& request : Requests()) EXPECT_THAT(request, StartsWith("GET ")) << args[1] << " " << args[2];
  }
  EXPECT_EQ(fake.Get("/_fake/state"), before);

  RunResult download = Run({"--dry-run", "system-apks", "download", "--package", "p", "--version-code", "5",
                            "--variant-id", "1", "--output", "sys"});
  EXPECT_EQ(download.code, 0) << download.err;
  EXPECT_THAT(Requests(), ::testing::ElementsAre(
                              "GET /androidpublisher/v3/applications/p/systemApks/5/variants/1:download?alt=media"));
  EXPECT_EQ(dir.Read("sys/p_5_variant_1.apk"), testsupport::FakeGoogle::ZipOf("system apk 5/1"));
}

}  // namespace
}  // namespace vantor::cmd
