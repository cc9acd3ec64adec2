// The readers of the release inputs and the screenshot preparation, on directories the tests
// write.
#include "internal/cli/release/inputs.h"

#include <dirent.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/release/screenshots.h"
#include "internal/cli/shared/args.h"
#include "internal/hashx/sha256.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/textx/format.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::cli::release {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::TempDir;

std::string png(int i) { return preflight::fixtures::PNG(1080 + i, 1920); }

// Open descriptors of this process.
int openFds() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(ListingsDir, PresentAbsentAndEmptyValues) {
  TempDir d("listings");
  d.Write("en-US/title.txt", "  My App \n");
  d.Write("en-US/short_description.txt", "\n");
  d.Write("en-US/icon.png", "not a listing file");
  d.Write("fr-FR/video.txt", "https://v");
  d.Mkdir("de-DE");  // none of the four files: left out
  d.Write("notes.txt", "a file at the top is no locale");
  ASSERT_EQ(::symlink(d.Join("en-US").c_str(), d.Join("en-GB").c_str()), 0);  // a linked locale is skipped

  auto got = ParseListingsDir(ctx::Context(), d.Path());
  ASSERT_THAT(got, testsupport::IsSuccess());
  ASSERT_EQ(got->size(), 2u);
  const ListingData& en = got->at("en-US");
  EXPECT_EQ(en.Title, "My App");
  EXPECT_TRUE(en.ShortDescriptionPresent);
  EXPECT_EQ(en.ShortDescription, "");
  EXPECT_FALSE(en.FullDescriptionPresent);
  EXPECT_THAT(en.forceSendFields(), ElementsAre("title", "shortDescription"));
  EXPECT_THAT(got->at("fr-FR").forceSendFields(), ElementsAre("video"));
}

TEST(ListingsDir, Failures) {
  TempDir d("listings");
  d.Mkdir("empty/de-DE");
  d.Mkdir("dirtitle/en-US/title.txt");
  d.Write("file", "x");
  d.Write("outside.txt", "secret");
  d.Write("linked/en-US/title.txt", "T");
  ASSERT_EQ(::symlink("../../outside.txt", d.Join("linked/en-US/video.txt").c_str()), 0);
  struct Case {
    std::string dir;
    std::string want;
  } cases[] = {
      {d.Join("empty"), "no listing data found in directory: " + d.Join("empty")},
      {d.Join("dirtitle"), "failed to parse locale en-US: failed to read title.txt: "},
      {d.Join("missing"), "listings directory not found: stat " + d.Join("missing") + ": no such file or directory"},
      {d.Join("file"), "listings path is not a directory: " + d.Join("file")},
      {d.Join("linked"),
       "failed to parse locale en-US: refusing to follow symlink outside " + d.Join("linked") + ": en-US/video.txt"},
  };
  for (const Case& tc : cases) {
    EXPECT_THAT(ParseListingsDir(ctx::Context(), tc.dir), HasMessage(::testing::StartsWith(tc.want))) << tc.dir;
  }
}

TEST(ScreenshotsDir, KeepsImagesSkipsTheRest) {
  TempDir d("shots");
  d.Write("en-US/phoneScreenshots/b.png", "");
  d.Write("en-US/phoneScreenshots/a.JPG", "");
  d.Write("en-US/phoneScreenshots/c.jpeg", "");
  d.Write("en-US/phoneScreenshots/.DS_Store", "");
  d.Write("en-US/phoneScreenshots/README", "");
  d.Write("en-US/phoneScreenshots/notes.txt", "");
  d.Mkdir("en-US/phoneScreenshots/nested.png");
  d.Write("en-US/tvScreenshots/notes.txt", "");  // no image: the type is left out
  d.Write("en-US/cover.png", "");                // a file beside the types is ignored
  d.Mkdir("fr-FR/wearScreenshots");              // no type with images: the locale is left out
  auto got = ParseScreenshotsDir(ctx::Context(), d.Path());
  ASSERT_THAT(got, testsupport::IsSuccess());
  ASSERT_EQ(got->size(), 1u);
  ASSERT_EQ(got->at("en-US").size(), 1u);
  const std::string base = d.Join("en-US/phoneScreenshots/");
  EXPECT_THAT(got->at("en-US").at("phoneScreenshots"), ElementsAre(base + "a.JPG", base + "b.png", base + "c.jpeg"));
}

TEST(ScreenshotsDir, Failures) {
  TempDir d("shots");
  d.Write("webp/en-US/tvScreenshots/x.WebP", "");
  d.Mkdir("case/en-US/PhoneScreenshots");
  d.Mkdir("none/en-US/phoneScreenshots");
  struct Case {
    std::string dir;
    std::string want;
  } cases[] = {
      {d.Join("webp"), "unsupported screenshot format: " + d.Join("webp/en-US/tvScreenshots/x.WebP") +
                           "; Play accepts PNG and JPEG only"},
      {d.Join("case"),
       "unknown screenshot type \"PhoneScreenshots\" in locale en-US; valid types: "
       "chromebookScreenshots, phoneScreenshots, sevenInchScreenshots, tenInchScreenshots, "
       "tvScreenshots, wearScreenshots"},
      {d.Join("none"), "no screenshots found in directory: " + d.Join("none")},
      {d.Join("missing"), "screenshots directory not found: stat " + d.Join("missing") + ": no such file or directory"},
  };
  for (const Case& tc : cases) EXPECT_THAT(ParseScreenshotsDir(ctx::Context(), tc.dir), HasMessage(tc.want)) << tc.dir;
}

TEST(ReleaseNotes, Forms) {
  TempDir d("notes");
  const std::string empty_array = d.Write("empty.json", " [] ");
  const std::string two =
      d.Write("two.json", R"([{"language":"en-US","text":" Fixes "},{"language":"de-DE","text":"x"}])");
  const std::string plain = d.Write("plain.txt", "Just text");
  struct Case {
    std::string input;
    std::vector<std::pair<std::string, std::string>> want;
    std::string error;
  } cases[] = {
      {"  Bug fixes\nand more \n", {{"en-US", "Bug fixes\nand more"}}, ""},
      {R"([{"LANGUAGE":"fr-FR","Text":"Corrections","extra":true}])", {{"fr-FR", "Corrections"}}, ""},
      {"@ " + two, {{"en-US", " Fixes "}, {"de-DE", "x"}}, ""},
      {"  ", {}, "release notes input is empty"},
      {"@  ", {}, "invalid @file path for release notes"},
      {"@" + empty_array, {}, "release notes JSON array is empty"},
      {"null", {{"en-US", "null"}}, ""},
      {"[oops", {}, "invalid release notes JSON: invalid character 'o' looking for beginning of value"},
      {"[Fixes]", {}, "invalid release notes JSON: invalid character 'F' looking for beginning of value"},
      {"@" + plain, {}, "invalid release notes JSON: invalid character 'J' looking for beginning of value"},
      {"@" + d.Join("gone.json"),
       {},
       "failed to read release notes file: open " + d.Join("gone.json") + ": no such file or directory"},
      {R"([{"language":"en-US","text":"a"},{"language":" ","text":"b"}])",
       {},
       "release note at index 1 is missing language"},
      {R"([{"language":"en-US"}])", {}, "release note at index 0 is missing text"},
      {R"([{"language":1}])",
       {},
       "invalid release notes JSON: json: cannot unmarshal number into field language of ReleaseNote (want string)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.input);
    auto got = ParseReleaseNotes(tc.input);
    if (!tc.error.empty()) {
      EXPECT_THAT(got, HasMessage(tc.error));
      continue;
    }
    ASSERT_THAT(got, testsupport::IsSuccess());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const ReleaseNote& n : *got) pairs.emplace_back(n.Language, n.Text);
    EXPECT_EQ(pairs, tc.want);
  }
}

TEST(OpenScreenshotUploads, HashesRewindsAndCountsDistinctImages) {
  TempDir d("shots");
  for (int i = 0; i < 8; ++i) d.Write(textx::Sprintf("en-US/phoneScreenshots/%02d.png", i), png(i));
  d.Write("en-US/phoneScreenshots/08.png", png(0));  // the same as 00.png: eight distinct
  d.Write("de-DE/tenInchScreenshots/a.png", preflight::fixtures::PNG(1920, 1200));
  auto shots = ParseScreenshotsDir(ctx::Context(), d.Path());
  ASSERT_THAT(shots, testsupport::IsSuccess());
  auto uploads = openScreenshotUploads(ctx::Context(), d.Path(), &*shots);
  ASSERT_THAT(uploads, testsupport::IsSuccess());
  ASSERT_EQ(uploads->size(), 10u);
  EXPECT_EQ((*uploads)[0].key(), "de-DE/tenInchScreenshots");
  EXPECT_EQ((*uploads)[1].path, d.Join("en-US/phoneScreenshots/00.png"));
  EXPECT_EQ((*uploads)[1].sha256, hashx::Sum256Hex(png(0)));
  EXPECT_EQ((*uploads)[9].sha256, (*uploads)[1].sha256);
  EXPECT_EQ(::lseek((*uploads)[1].file->Fd(), 0, SEEK_CUR), 0);
  closeScreenshotUploads(*uploads);
  closeScreenshotUploads(*uploads);  // harmless again
  EXPECT_EQ((*uploads)[1].file, nullptr);
}

TEST(OpenScreenshotUploads, FailuresCloseEverythingOpened) {
  TempDir d("shots");
  for (int i = 0; i < 9; ++i) d.Write(textx::Sprintf("nine/en-US/phoneScreenshots/%02d.png", i), png(i));
  d.Write("small/en-US/phoneScreenshots/a.png", png(0));
  d.Write("small/en-US/phoneScreenshots/b.png", preflight::fixtures::PNG(200, 400));
  d.Write("empty/en-US/phoneScreenshots/a.png", png(0));
  d.Write("empty/en-US/phoneScreenshots/b.png", "");
  struct Case {
    std::string dir;
    std::string want;
  } cases[] = {
      {"nine", "[en-US] 9 different phoneScreenshots exceed the 8 that Play accepts"},
      {"small", "invalid screenshot: [en-US] b.png is 200x400; each side must be at least 320px"},
      {"empty", "screenshot is empty: " + d.Join("empty/en-US/phoneScreenshots/b.png")},
  };
  for (const Case& tc : cases) {
    auto shots = ParseScreenshotsDir(ctx::Context(), d.Join(tc.dir));
    ASSERT_THAT(shots, testsupport::IsSuccess());
    const int before = openFds();
    EXPECT_THAT(openScreenshotUploads(ctx::Context(), d.Join(tc.dir), &*shots), HasMessage(tc.want));
    EXPECT_EQ(openFds(), before) << tc.dir;
  }
  EXPECT_THAT(openScreenshotUploads(ctx::Context(), d.Path(), nullptr), testsupport::IsSuccess());
}

TEST(ReleaseImageContentType, ByExtensionInAnyCase) {
  EXPECT_EQ(releaseImageContentType("a/b.PNG"), "image/png");
  EXPECT_EQ(releaseImageContentType("b.JPEG"), "image/jpeg");
  EXPECT_EQ(releaseImageContentType("b.jpg"), "image/jpeg");
  EXPECT_EQ(releaseImageContentType("dir.png/b"), "application/octet-stream");
}

}  // namespace
}  // namespace vantor::cli::release
