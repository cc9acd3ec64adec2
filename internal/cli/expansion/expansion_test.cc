#include "internal/cli/expansion/expansion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "testsupport/scoped.h"

// The artifact leaves beside the binaries: deobfuscation, expansion and internal sharing.
namespace vantor::cli::expansion {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ArtifactsTest : public leaf::PlayCommandTest {
 protected:
  testsupport::TempDir dir{"vantor-artifacts"};
};

TEST_F(ArtifactsTest, EachLeafReachesItsPath) {
  const std::string file = dir.Write("m.txt", "mapping");
  fake.OnPrefix("", "/").Reply(FakeGoogle::JSON(R"({"referencesVersion":3})"));
  struct Case {
    std::vector<std::string> args;
    std::string method, path, body;
  } cases[] = {
      {{"deobfuscation", "upload", "--edit", "E1", "--type", "NATIVECODE", "--apk-version", "12", "--file", file},
       "POST",
       "/upload" + kApps + "p/edits/E1/apks/12/deobfuscationFiles/nativeCode",
       "mapping"},
      {{"expansion", "get", "--edit", "E1", "--apk-version", "7", "--type", "Patch"},
       "GET",
       kApps + "p/edits/E1/apks/7/expansionFiles/patch",
       ""},
      {{"expansion", "get", "--edit", "E1", "--apk-version", "-7"},
       "GET",
       kApps + "p/edits/E1/apks/-7/expansionFiles/main",
       ""},
      {{"expansion", "upload", "--edit", "E1", "--apk-version", "7", "--file", file},
       "POST",
       "/upload" + kApps + "p/edits/E1/apks/7/expansionFiles/main",
       "mapping"},
      {{"expansion", "patch", "--edit", "E1", "--apk-version", "7", "--references-version", "3"},
       "PATCH",
       kApps + "p/edits/E1/apks/7/expansionFiles/main",
       "{\"referencesVersion\":3}"},
      {{"expansion", "update", "--edit", "E1", "--apk-version", "7", "--references-version", "3"},
       "PUT",
       kApps + "p/edits/E1/apks/7/expansionFiles/main",
       "{\"referencesVersion\":3}"},
      {{"internal-sharing", "upload-bundle", "--file", file},
       "POST",
       "/upload" + kApps + "internalappsharing/p/artifacts/bundle",
       "mapping"},
      {{"internal-sharing", "upload-apk", "--file", file},
       "POST",
       "/upload" + kApps + "internalappsharing/p/artifacts/apk",
       "mapping"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << tc.args[0] << " " << tc.args[1] << ": " << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, tc.method);
    EXPECT_EQ(reqs[0].Path, tc.path);
    EXPECT_TRUE(contains(reqs[0].Body, tc.body)) << reqs[0].Body;
  }
}

// Uploads and update name their operation before the API's refusal; get and patch pass the
// refusal on as it is. Either way the exit code follows the status.
TEST_F(ArtifactsTest, RefusalsAreWrappedOnlyWhereAnOperationIsNamed) {
  const std::string file = dir.Write("m.txt", "mapping");
  fake.OnPrefix("", "/").Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  struct Case {
    std::vector<std::string> args;
    std::string prefix;  // empty: the API's message starts the error
  } cases[] = {
      {{"deobfuscation", "upload", "--edit", "E1", "--apk-version", "12", "--file", file},
       "failed to upload deobfuscation file: "},
      {{"expansion", "upload", "--edit", "E1", "--apk-version", "7", "--file", file},
       "failed to upload expansion file: "},
      {{"expansion", "update", "--edit", "E1", "--apk-version", "7", "--references-version", "3"},
       "update expansion file: "},
      {{"expansion", "patch", "--edit", "E1", "--apk-version", "7", "--references-version", "3"}, ""},
      {{"expansion", "get", "--edit", "E1", "--apk-version", "7"}, ""},
      {{"internal-sharing", "upload-apk", "--file", file}, "failed to upload APK for internal sharing: "},
      {{"internal-sharing", "upload-bundle", "--file", file}, "failed to upload bundle for internal sharing: "},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    const std::string what = tc.args[0] + " " + tc.args[1];
    EXPECT_EQ(r.code, 13) << what << ": " << r.err;
    if (tc.prefix.empty()) {
      EXPECT_FALSE(contains(r.err, "expansion file: ")) << what << ": " << r.err;
    } else {
      EXPECT_TRUE(contains(r.err, "Error: " + tc.prefix)) << what << ": " << r.err;
    }
  }
}

// Internal sharing needs no edit: the file is opened and the service made before the package
// is looked for.
TEST_F(ArtifactsTest, InternalSharingOpensTheFileBeforeResolvingThePackage) {
  const std::string file = dir.Write("app.aab", "bundle");
  RunResult missing = Run({"internal-sharing", "upload-bundle", "--file", dir.Join("none.aab")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "failed to open bundle file")) << missing.err;
  RunResult unnamed = Run({"internal-sharing", "upload-bundle", "--file", file});
  EXPECT_EQ(unnamed.code, 1);
  EXPECT_TRUE(contains(unnamed.err, "--package is required")) << unnamed.err;
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(ArtifactsTest, LocalChecksComeFirstInTheirOrder) {
  const std::string missing = dir.Join("none.txt");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      // The type is refused before the (missing) file is opened.
      {{"deobfuscation", "upload", "--edit", "E1", "--apk-version", "12", "--type", "native", "--file", missing},
       1,
       "--type must be 'proguard' or 'nativeCode'"},
      {{"deobfuscation", "upload", "--edit", "E1", "--apk-version", " 12", "--file", missing},
       1,
       "invalid --apk-version: strconv.ParseInt: parsing \" 12\": invalid syntax"},
      {{"deobfuscation", "upload", "--edit", "E1", "--apk-version", "12", "--file", missing},
       1,
       "failed to open deobfuscation file"},
      {{"expansion", "get", "--edit", "E1", "--apk-version", "x"}, 2, "invalid value \"x\""},
      {{"expansion", "get", "--edit", "E1", "--apk-version", "7", "--type", "obb"},
       1,
       "--type must be 'main' or 'patch'"},
      {{"expansion", "get", "--edit", "E1"}, 1, "--apk-version is required"},
      {{"expansion", "patch", "--edit", "E1", "--apk-version", "7", "--type", "obb"},
       1,
       "--references-version is required"},
      {{"internal-sharing", "upload-apk"}, 1, "--file is required"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.args[0] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
  }
  EXPECT_TRUE(APIRequests().empty());
}

}  // namespace
}  // namespace vantor::cli::expansion
