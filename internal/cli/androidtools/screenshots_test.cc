#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/cli/androidtools/sandbox_test.h"
#include "internal/cli/androidtools/screenshots.h"
#include "internal/preflight/listing_fixtures_test.h"

namespace vantor::cli::androidtools {
namespace {

using preflight::fixtures::JPEG;
using preflight::fixtures::PNG;
using testing::Sandbox;
using testsupport::RunResult;

mode_t permOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A fake adb that records its arguments and prints the file named by $SHOT.
class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() { sb_.Tool("adb", "printf '%s\\n' \"$@\" > '" + sb_.WorkPath("adb.args") + "'\ncat \"$SHOT\"\n"); }

  // Runs `android screenshots capture --serial emulator-5554 <flags>` with adb printing image.
  RunResult Capture(const std::string& image, const std::vector<std::string>& flags, bool dry_run = false) {
    sb_.Write("shot.bin", image);
    std::vector<std::string> args{"android", "screenshots", "capture", "--serial", "emulator-5554"};
    if (dry_run) args.insert(args.begin(), "--dry-run");
    args.insert(args.end(), flags.begin(), flags.end());
    return sb_.Run(args, {"SHOT=" + sb_.WorkPath("shot.bin")});
  }

  Sandbox sb_;
};

TEST_F(CaptureTest, WritesAPlayReadyPNG) {
  const std::string png = PNG(1080, 1920);
  RunResult r = Capture(png, {});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string path = sb_.WorkPath("metadata/en-US/images/phoneScreenshots/screenshot.png");
  RunResult sum = testsupport::RunProcess({.Executable = "/usr/bin/sha256sum", .Args = {path}});
  EXPECT_EQ(r.out,
            "{\"mode\":\"captured\",\"serial\":\"emulator-5554\",\"locale\":\"en-US\",\"imageType\":"
            "\"phoneScreenshots\",\"path\":\"" +
                path + "\",\"width\":1080,\"height\":1920,\"sizeBytes\":" + std::to_string(png.size()) +
                ",\"sha256\":\"" + sum.out.substr(0, 64) + "\",\"executable\":\"" + sb_.Bin() + "/adb\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(path), png);
  EXPECT_EQ(permOf(path), 0644u);
  EXPECT_EQ(permOf(sb_.WorkPath("metadata")), 0755u);
  EXPECT_EQ(permOf(sb_.WorkPath("metadata/en-US/images")), 0755u);
  EXPECT_EQ(sb_.Read("adb.args"), "-s\nemulator-5554\nexec-out\nscreencap\n-p\n");
}

TEST_F(CaptureTest, LayoutsNamesAndTypes) {
  struct Case {
    std::string image;
    std::vector<std::string> flags;
    std::string written;  // below work/
  } cases[] = {
      {PNG(1080, 1920), {"--layout", " RELEASE "}, "metadata/en-US/phoneScreenshots/screenshot.png"},
      {PNG(1080, 1920),
       {"--name", "home.PNG", "--locale", "zh-Hant-TW"},
       "metadata/zh-Hant-TW/images/phoneScreenshots/home.PNG.png"},
      {PNG(1080, 1920),
       {"--name", "home.png", "--locale", "fil-PH", "--output-dir", "shots"},
       "shots/fil-PH/images/phoneScreenshots/home.png"},
      // Too tall for a phone, fine for a tablet.
      {PNG(1080, 2400),
       {"--type", "tenInchScreenshots", "--locale", "es-419"},
       "metadata/es-419/images/tenInchScreenshots/screenshot.png"},
  };
  for (const Case& c : cases) {
    const std::string& image = c.image;
    RunResult r = Capture(image, c.flags);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"path\":\"" + sb_.WorkPath(c.written) + "\""), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::ReadFileOrEmpty(sb_.WorkPath(c.written)), image) << c.written;
  }
}

TEST_F(CaptureTest, RefusalsLeaveNoFile) {
  struct Case {
    std::string image;
    std::vector<std::string> flags;
    std::string err;  // the start of the error stream
  } cases[] = {
      {PNG(1080, 2400),
       {},
       "Error: captured screenshot is not Play-ready: Aspect ratio 0.45:1 for 1080x2400 is out of range for phone "
       "(must "
       "be between 1:2 and 2:1)\n"},
      {PNG(300, 1920), {"--type", "tvScreenshots"}, "Error: captured screenshot is not Play-ready: Width 300px"},
      {"error: closed\n", {}, "Error: adb did not return a valid PNG: "},
      {JPEG(1080, 1920), {}, "Error: adb did not return a valid PNG: "},
      {PNG(1080, 1920).substr(0, 20), {}, "Error: adb did not return a valid PNG: "},
      {PNG(1080, 1920), {"--name", ".png"}, "Error: --name contains unsupported characters\n"},
      {PNG(1080, 1920), {"--name", "_home"}, "Error: --name contains unsupported characters\n"},
      {PNG(1080, 1920), {"--name", "home/../x"}, "Error: --name contains unsupported characters\n"},
      {PNG(1080, 1920), {"--locale", "en_US"}, "Error: --locale must be a BCP-47-style language tag\n"},
      {PNG(1080, 1920), {"--locale", "english"}, "Error: --locale must be a BCP-47-style language tag\n"},
      {PNG(1080, 1920), {"--locale", "en-"}, "Error: --locale must be a BCP-47-style language tag\n"},
      {PNG(1080, 1920), {"--type", "phonescreenshots"}, "Error: --type is not a supported Play screenshot type\n"},
      {PNG(1080, 1920), {"--layout", "flat"}, "Error: --layout must be metadata or release\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Capture(c.image, c.flags);
    EXPECT_EQ(r.code, 1) << c.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(sb_.WorkPath("metadata")));

  RunResult usage = sb_.Run({"android", "screenshots", "capture", "--serial", " "});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("Error: --serial is required and positional arguments are not accepted\n"),
            std::string::npos)
      << usage.err;

  sb_.Tool("adb", "echo \"error: device 'emulator-5554' not found\" >&2\nexit 1\n");
  RunResult failed = Capture("", {});
  EXPECT_EQ(failed.err, "Error: adb screenshot failed: exit status 1: error: device 'emulator-5554' not found\n");
}

TEST_F(CaptureTest, ASerialThatLooksLikeAnOptionIsRefused) {
  for (bool dry_run : {false, true}) {
    std::vector<std::string> args{"android", "screenshots", "capture", "--serial= -P5038"};
    if (dry_run) args.insert(args.begin(), "--dry-run");
    RunResult r = sb_.Run(args, {"SHOT=" + sb_.WorkPath("missing")});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("Error: --serial must not begin with \"-\": \"-P5038\"\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(sb_.WorkPath("adb.args")));
}

TEST_F(CaptureTest, DryRunPlansWithoutStartingAdb) {
  RunResult r = Capture(PNG(1080, 1920), {"--locale", " fil-PH "}, /*dry_run=*/true);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"mode\":\"planned\",\"serial\":\"emulator-5554\",\"locale\":\"fil-PH\",\"imageType\":"
            "\"phoneScreenshots\",\"path\":\"" +
                sb_.WorkPath("metadata/fil-PH/images/phoneScreenshots/screenshot.png") + "\",\"executable\":\"" +
                sb_.Bin() + "/adb\"}\n");
  EXPECT_FALSE(exists(sb_.WorkPath("adb.args")));
  EXPECT_FALSE(exists(sb_.WorkPath("metadata")));

  RunResult no_adb = sb_.Run({"--dry-run", "android", "screenshots", "capture", "--serial", "x"},
                             {"PATH=" + sb_.WorkPath("no-tools")});
  EXPECT_EQ(no_adb.code, 1);
  EXPECT_EQ(no_adb.err, "Error: adb is required: exec: \"adb\": executable file not found in $PATH\n");
}

TEST_F(CaptureTest, OutputIsCappedAt50MiB) {
  sb_.Tool("adb", "head -c \"$SIZE\" /dev/zero\n");
  RunResult over = sb_.Run({"android", "screenshots", "capture", "--serial", "x"}, {"SIZE=52428801"});
  EXPECT_EQ(over.code, 1);
  // adb may also die of the closed pipe first and report that instead.
  EXPECT_TRUE(over.err == "Error: adb screenshot failed: screenshot exceeds 52428800 bytes: \n" ||
              over.err == "Error: adb screenshot failed: signal: broken pipe: \n")
      << over.err;
  RunResult at_cap = sb_.Run({"android", "screenshots", "capture", "--serial", "x"}, {"SIZE=52428800"});
  EXPECT_EQ(at_cap.err, "Error: adb did not return a valid PNG: image: unknown format\n");
  EXPECT_FALSE(exists(sb_.WorkPath("metadata")));
}

TEST(LimitedWriter, RefusesAWriteBeyondTheLimitWhole) {
  limitedWriter w(10);
  EXPECT_FALSE(w.Write("123456"));
  errs::Error err = w.Write("12345");
  EXPECT_EQ(err.Message(), "screenshot exceeds 10 bytes");
  EXPECT_EQ(w.bytes(), "123456");
  EXPECT_FALSE(w.Write("1234"));
  EXPECT_EQ(w.bytes(), "1234561234");
  EXPECT_TRUE(w.Write("x"));
}

}  // namespace
}  // namespace vantor::cli::androidtools
