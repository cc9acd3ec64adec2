#include "internal/cli/bundles/bundles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/hashx/sha256.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/scoped.h"

namespace vantor::cli::bundles {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class BundlesTest : public leaf::PlayCommandTest {
 protected:
  testsupport::TempDir dir{"vantor-bundles"};
};

TEST_F(BundlesTest, UploadPostsTheFileAsMediaAndPrintsTheBundle) {
  const std::string aab = dir.Write("app.aab", "PK-not-checked");
  const std::string digest = hashx::Sum256Hex("PK-not-checked");
  fake.On("POST", "/upload" + kApps + "p/edits/E1/bundles")
      .Reply(FakeGoogle::JSON(R"({"versionCode":5,"sha1":"a","sha256":")" + digest + R"("})"));
  RunResult r = Run({"bundles", "upload", "--package", "p", "--edit", "E1", "--file", aab});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"sha1\":\"a\",\"sha256\":\"" + digest + "\",\"versionCode\":5}\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(contains(reqs[0].Body, "PK-not-checked"));
  EXPECT_TRUE(contains(reqs[0].Body, "application/octet-stream"));
}

TEST_F(BundlesTest, UploadFailuresAndLocalRefusals) {
  const std::string aab = dir.Write("app.aab", "x");
  const std::string empty = dir.Write("empty.aab", "");
  fake.On("POST", "/upload" + kApps + "p/edits/E1/bundles")
      .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    size_t requests;
  } cases[] = {
      {{"bundles", "upload", "--package", "p", "--edit", "E1", "--file", aab}, 13, "failed to upload bundle: ", 1},
      {{"bundles", "upload", "--package", "p", "--edit", "E1", "--file", empty},
       1,
       "bundle file is empty: " + empty,
       0},
      {{"bundles", "upload", "--package", "p", "--edit", " ", "--file", " "}, 1, "--file is required", 0},
      {{"apks", "upload", "--package", "p", "--edit", "E1", "--file", dir.Join("none.apk")},
       1,
       "failed to open APK file",
       0},
      {{"bundles", "list", "--edit", " "}, 1, "--package is required", 0},
      {{"apks", "addexternallyhosted", "--package", "p", "--edit", "E1", "--json", R"({"bogus":1})"},
       1,
       "invalid JSON: ",
       0},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.args[1] << " " << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
    EXPECT_EQ(APIRequests().size(), tc.requests) << tc.args[1];
  }
}

TEST_F(BundlesTest, AnUploadAnswerThatDoesNotFitTheFileIsNotPrinted) {
  const std::string file = dir.Write("app.bin", "artifact bytes");
  const std::string own = hashx::Sum256Hex("artifact bytes"), other = hashx::Sum256Hex("other");
  struct Case {
    std::string kind;  // "bundles" or "apks"
    std::string answer;
    std::string err;
  } cases[] = {
      {"bundles", R"({"sha256":")" + own + R"("})", "Error: bundle upload answered without a version code\n"},
      {"apks", R"({"versionCode":0,"binary":{"sha256":")" + own + R"("}})",
       "Error: APK upload answered without a version code\n"},
      {"bundles", R"({"versionCode":5,"sha256":")" + other + R"("})",
       "Error: failed to upload bundle: the server stored other bytes than " + file + ": SHA-256 " + other +
           ", expected " + own + "\n"},
      {"apks", R"({"versionCode":5,"binary":{"sha256":")" + other + R"("}})",
       "Error: failed to upload APK: the server stored other bytes than " + file + ": SHA-256 " + other +
           ", expected " + own + "\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.answer);
    fake.On("POST", "/upload" + kApps + "p/edits/E1/" + tc.kind).Reply(FakeGoogle::JSON(tc.answer));
    RunResult r = Run({tc.kind, "upload", "--package", "p", "--edit", "E1", "--file", file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
}

// While the bundle is sent in chunks, another process changes it. A change of its metadata
// alone (mode, owner, an extended attribute, a link added and removed) leaves the upload as
// it is: the bytes stored are the file's. A change of its content fails the upload, naming the
// file and the change.
TEST_F(BundlesTest, AnUploadFailsOnlyOnAChangeOfItsContent) {
  const std::string content(3000, '\7');
  const std::string digest = hashx::Sum256Hex(content);
  UploadInChunksOf(1000);
  fake.On("POST", "/resumable/upload" + kApps + "p/edits/E1/bundles")
      .Reply(FakeGoogle::JSON(R"({"versionCode":5,"sha256":")" + digest + R"("})"));
  const std::string failed = "Error: failed to upload bundle: ";
  struct Case {
    std::string change;
    std::string err;  // after the path; "" for success
  } cases[] = {
      {"chmod", ""},
      {"chown", ""},
      {"xattr", ""},
      {"link", ""},
      {"rewrite", " changed while it was uploaded: it was written to\n"},
      {"grow", " changed while it was uploaded: its size went from 3000 to 3004 bytes\n"},
      {"truncate", " changed while it was uploaded: its size went from 3000 to 1500 bytes\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.change);
    const std::string path = dir.Write("app.aab", content);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    // The first chunk's arrival changes the file; the later chunks are read after it.
    fake.Intercept([&](FakeGoogle::Request& req) -> std::optional<FakeGoogle::Answer> {
      if (req.Method != "PUT" || req.Header.Get("Content-Range").rfind("bytes 0-", 0) != 0) return std::nullopt;
      // Past the grain of the file system's clock, so that the change time moves.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (tc.change == "chmod") {
        EXPECT_EQ(::chmod(path.c_str(), 0400), 0);
      }
      if (tc.change == "chown") {
        EXPECT_EQ(::chown(path.c_str(), ::getuid(), ::getgid()), 0);
      }
      if (tc.change == "xattr") {
        EXPECT_EQ(::setxattr(path.c_str(), "user.checked", "1", 1, 0), 0);
      }
      if (tc.change == "link") {
        EXPECT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0);
        EXPECT_EQ(::unlink((path + ".link").c_str()), 0);
      }
      if (tc.change == "truncate") {
        EXPECT_EQ(::truncate(path.c_str(), 1500), 0);
      }
      if (tc.change == "rewrite" || tc.change == "grow") {
        std::FILE* f = std::fopen(path.c_str(), tc.change == "grow" ? "ab" : "r+b");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
          std::fputs("more", f);
          std::fclose(f);
        }
      }
      return std::nullopt;
    });
    RunResult r = Run({"bundles", "upload", "--package", "p", "--edit", "E1", "--file", path});
    fake.Intercept(nullptr);
    ::chmod(path.c_str(), 0600);
    if (tc.err.empty()) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, R"({"sha256":")" + digest + R"(","versionCode":5})"
                                                    "\n");
      EXPECT_TRUE(fake.Uploads().back().Data == content);
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, failed + path + tc.err);
    }
  }
}

TEST_F(BundlesTest, ListsAndExternallyHostedCallTheirMethods) {
  fake.OnPrefix("", kApps).Reply(FakeGoogle::JSON(R"({"kind":"x"})"));
  struct Case {
    std::vector<std::string> args;
    std::string method, path;
  } cases[] = {
      {{"bundles", "list"}, "GET", "p/edits/E1/bundles"},
      {{"apks", "list"}, "GET", "p/edits/E1/apks"},
      {{"apks", "addexternallyhosted", "--json", R"({"externallyHostedApk":{"packageName":"p"}})"},
       "POST",
       "p/edits/E1/apks/externallyHosted"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = tc.args;
    args.insert(args.end(), {"--package", "p", "--edit", "E1"});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, tc.method);
    EXPECT_EQ(reqs[0].Path, kApps + tc.path);
  }
}

// Two archives whose uncompressed sizes differ by exactly 2048 bytes, and one a byte larger.
TEST_F(BundlesTest, CompareGatesOnGrowthStrictlyAboveTheThreshold) {
  using zipx::ziptest::Build;
  const std::string base = dir.Write("a.aab", Build({{.name = "base/dex/classes.dex", .data = std::string(100, 'a')}}));
  const std::string same =
      dir.Write("b.aab", Build({{.name = "base/dex/classes.dex", .data = std::string(2148, 'a')}}));
  const std::string more =
      dir.Write("c.aab", Build({{.name = "base/dex/classes.dex", .data = std::string(2149, 'a')}}));

  RunResult equal = Run({"bundles", "compare", "--base", base, "--candidate", same, "--threshold", "2K"});
  EXPECT_EQ(equal.code, 0) << equal.err;
  EXPECT_TRUE(contains(equal.out, "\"regression\":false")) << equal.out;

  RunResult over = Run({"bundles", "compare", "--base", base, "--candidate", more, "--threshold", "2K"});
  EXPECT_EQ(over.code, 1);
  EXPECT_EQ(over.err, "");
  EXPECT_TRUE(contains(over.out, "\"regression\":true")) << over.out;

  RunResult open = Run({"bundles", "compare", "--base", base, "--candidate", more});
  EXPECT_EQ(open.code, 0);
  EXPECT_FALSE(contains(open.out, "threshold_bytes")) << open.out;

  RunResult spaced = Run({"bundles", "compare", "--base", base, "--candidate", more, "--threshold", "1 024"});
  EXPECT_EQ(spaced.code, 1);
  EXPECT_TRUE(contains(spaced.out, "\"threshold_bytes\":1024")) << spaced.out;

  struct Case {
    std::string threshold, err;
  } bad[] = {
      {"2.5M", "--threshold: invalid size \"2.5\""},
      {"KB", "--threshold: empty size value"},
      {"8589934592G", "--threshold: size \"8589934592G\" is too large"},
  };
  for (const Case& tc : bad) {
    RunResult r = Run({"bundles", "compare", "--base", base, "--candidate", more, "--threshold", tc.threshold});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
  }
  RunResult missing = Run({"bundles", "compare", "--base", dir.Join("none.aab"), "--candidate", more});
  EXPECT_TRUE(contains(missing.err, "analyze base: open zip ")) << missing.err;
}

TEST_F(BundlesTest, AnalyzeChecksTopFilesBeforeOpening) {
  const std::string aab =
      dir.Write("a.aab", zipx::ziptest::Build({{.name = "base/dex/classes.dex", .data = std::string(10, 'a')}}));
  RunResult negative = Run({"bundles", "analyze", "--file", dir.Join("none.aab"), "--top-files", "-1"});
  EXPECT_EQ(negative.code, 1);
  EXPECT_TRUE(contains(negative.err, "--top-files must be non-negative")) << negative.err;
  RunResult none = Run({"bundles", "analyze", "--file", aab, "--top-files", "0"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_FALSE(contains(none.out, "largest_files")) << none.out;
  RunResult some = Run({"bundles", "analyze", "--file", aab});
  EXPECT_TRUE(contains(some.out, "largest_files")) << some.out;
}

}  // namespace
}  // namespace vantor::cli::bundles
