#include "internal/cli/generatedapks/generatedapks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/scoped.h"

namespace vantor::cli::generatedapks {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bytes of an APK as far as a download can tell: a whole ZIP archive.
std::string apk(const std::string& content) {
  return zipx::ziptest::Build({{.name = "AndroidManifest.xml", .data = content}});
}

class DownloadsTest : public leaf::PlayCommandTest {
 protected:
  testsupport::TempDir dir{"vantor-downloads"};
  const std::string download = kApps + "p/generatedApks/5/downloads/abc:download";
};

TEST_F(DownloadsTest, WritesTheAPKBelowTheOutputDirectory) {
  const std::string bytes = apk("first");
  fake.On("GET", download).Reply(FakeGoogle::Bytes(bytes));
  testsupport::ScopedCwd cwd(dir.Path());
  // --output names a directory and --format keeps its own default: the environment's
  // default output format applies to neither.
  env.env.Set("VANTOR_DEFAULT_OUTPUT", "table");
  RunResult r = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                     "--output", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"downloaded\":true,\"path\":\"out/p_5_abc.apk\",\"size\":" + std::to_string(bytes.size()) +
                       "}\n");
  EXPECT_EQ(dir.Read("out/p_5_abc.apk"), bytes);
  struct stat st {};
  ASSERT_EQ(stat(dir.Join("out/p_5_abc.apk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query.Get("alt"), "media");

  // The default directory gives the bare name; a second download replaces the file.
  fake.On("GET", download).Reply(FakeGoogle::Bytes(apk("v2")));
  RunResult again = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                         "--format", "TABLE"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(contains(again.out, "p_5_abc.apk")) << again.out;
  EXPECT_FALSE(contains(again.out, "./")) << again.out;
  EXPECT_EQ(dir.Read("p_5_abc.apk"), apk("v2"));
}

TEST_F(DownloadsTest, RefusalsLeaveTheDirectoryUnchanged) {
  testsupport::ScopedCwd cwd(dir.Path());
  fake.On("GET", download).Reply(FakeGoogle::Text(206, "part", "application/octet-stream"));
  fake.On("GET", kApps + "p/generatedApks/5/downloads/gone:download")
      .Reply(FakeGoogle::GoogleError(404, "not found", "notFound"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    size_t requests;
  } cases[] = {
      {{"--download-id", "abc"}, 1, "download failed with status: 206 Partial Content", 1},
      {{"--download-id", "gone"}, 4, "not found", 1},
      {{"--download-id", "../../x"}, 1, "--download-id must be a single file-name part", 0},
      {{"--download-id", std::string("a\0b", 3)}, 1, "--download-id must be a single file-name part", 0},
      {{"--download-id", " "}, 1, "--download-id is required", 0},
      {{"--download-id", "abc", "--format", "table", "--pretty"}, 1, "--pretty is only valid with JSON output", 0},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = {"generated-apks", "download", "--package", "p",
                                     "--version-code", "5",        "--output",  "out"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << tc.args[1] << ": " << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
    EXPECT_EQ(APIRequests().size(), tc.requests) << tc.args[1];
    struct stat st {};
    EXPECT_NE(stat(dir.Join("out/p_5_abc.apk").c_str(), &st), 0) << tc.args[1];
  }
}

TEST_F(DownloadsTest, AWriteFailureLeavesWhatWasThere) {
  testsupport::ScopedCwd cwd(dir.Path());
  fake.On("GET", download).Reply(FakeGoogle::Bytes(apk("x")));
  dir.Write("out/p_5_abc.apk/keep", "k");
  RunResult r = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                     "--output", "out"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "Error: failed to write file: ")) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("out/p_5_abc.apk/keep"), "k");
  // No temporary sibling is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Join("out"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A sign-in page answered with 200, or any other bytes that are no whole ZIP archive, is never
// saved as an APK: nothing is written, the APK already there stays, and the run fails.
TEST_F(DownloadsTest, OnlyAZipArchiveIsSavedAsAnAPK) {
  testsupport::ScopedCwd cwd(dir.Path());
  const std::string good = apk("good");
  dir.Write("out/p_5_abc.apk", good);
  const std::string page = "<!DOCTYPE html><html><body>Sign in</body></html>";
  struct Case {
    const char* name;
    FakeGoogle::Answer answer;
    std::string err;
  } cases[] = {
      {"sign-in page", FakeGoogle::Text(200, page),
       R"(Error: refusing to save out/p_5_abc.apk: the answer is not a ZIP archive as an APK must be (it begins )"
       R"("<!DOCTYPE html><html><bo"))"},
      {"empty", FakeGoogle::Bytes(""), "(it is empty)"},
      {"other bytes", FakeGoogle::Bytes("apk-bytes"), R"((it begins "apk-bytes"))"},
      {"cut short", FakeGoogle::Bytes(good.substr(0, good.size() - 10)),
       "the answer is not a whole ZIP archive as an APK must be (its end record is missing)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake.On("GET", download).Reply(tc.answer);
    RunResult r = Run({"generated-apks", "download", "--package", "p", "--version-code", "5", "--download-id", "abc",
                       "--output", "out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("out/p_5_abc.apk"), good);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Join("out"))) ++entries;
    EXPECT_EQ(entries, 1u);
  }
  // The system variant's download is held to the same; a refused answer makes no directory.
  fake.On("GET", kApps + "p/systemApks/5/variants/9:download").Reply(FakeGoogle::Text(200, page));
  RunResult sys =
      Run({"system-apks", "download", "--package", "p", "--version-code", "5", "--variant-id", "9", "--output", "o"});
  EXPECT_EQ(sys.code, 1);
  EXPECT_TRUE(contains(sys.err, "refusing to save o/p_5_variant_9.apk: the answer is not a ZIP archive")) << sys.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Join("o")));
}

TEST_F(DownloadsTest, SystemVariantsAndListsReachTheirPaths) {
  testsupport::ScopedCwd cwd(dir.Path());
  const std::string sys = apk("sys");
  fake.On("GET", kApps + "p/systemApks/5/variants/9:download").Reply(FakeGoogle::Bytes(sys));
  RunResult dl =
      Run({"system-apks", "download", "--package", "p", "--version-code", "5", "--variant-id", "9", "--output", "o"});
  ASSERT_EQ(dl.code, 0) << dl.err;
  EXPECT_EQ(dl.out,
            "{\"downloaded\":true,\"path\":\"o/p_5_variant_9.apk\",\"size\":" + std::to_string(sys.size()) + "}\n");
  fake.OnPrefix("", kApps).Reply(FakeGoogle::JSON(R"({"variantId":9})"));
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
  } cases[] = {
      {{"generated-apks", "list", "--version-code", "5"}, "GET", "p/generatedApks/5"},
      {{"system-apks", "list", "--version-code", "5"}, "GET", "p/systemApks/5/variants"},
      {{"system-apks", "get", "--version-code", "5", "--variant-id", "9"}, "GET", "p/systemApks/5/variants/9"},
      {{"system-apks", "create", "--version-code", "5", "--json", R"({"deviceSpec":{"screenDensity":480}})"},
       "POST",
       "p/systemApks/5/variants"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << tc.args[1] << ": " << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, tc.method);
    EXPECT_EQ(reqs[0].Path, kApps + tc.path);
  }
  RunResult both = Run({"system-apks", "get", "--package", "p"});
  EXPECT_TRUE(contains(both.err, "--version-code is required")) << both.err;
  RunResult bad = Run({"system-apks", "create", "--package", "p", "--version-code", "5", "--json", R"({"x":1})"});
  EXPECT_TRUE(contains(bad.err, "invalid JSON: ")) << bad.err;
}

}  // namespace
}  // namespace vantor::cli::generatedapks
