#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "internal/preflight/listing_fixtures_test.h"
#include "internal/preflight/metadata.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

namespace fx = fixtures;

// "check severity message @entry | hint", with the temporary directory shown as <d>.
std::vector<std::string> describe(const std::vector<Finding>& findings, const std::string& dir) {
  std::vector<std::string> out;
  for (const Finding& f : findings) {
    std::string entry = f.Entry;
    if (!dir.empty() && entry.rfind(dir, 0) == 0) entry = "<d>" + entry.substr(dir.size());
    std::string line = f.Check + " " + f.Severity + " " + f.Message + " @" + entry;
    if (!f.Hint.empty()) line += " | " + f.Hint;
    EXPECT_EQ(f.Scanner, "");
    EXPECT_EQ(f.Ref, "");
    out.push_back(line);
  }
  return out;
}

void writeTexts(const testsupport::TempDir& d, const std::string& locale) {
  d.Write(locale + "/title.txt", "Vantor Sample");
  d.Write(locale + "/short_description.txt", "A sample app for release checks.");
  d.Write(locale + "/full_description.txt", "A longer description of the sample app.");
}

TEST(MetadataScanTest, ListingsDirectoryItself) {
  testsupport::TempDir d("vantor-listings");
  const std::string missing = d.Join("missing");
  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), missing), d.Path()),
            std::vector<std::string>{"listings_dir error cannot read listings directory: open " + missing +
                                     ": no such file or directory @<d>/missing"});

  d.Write("README.md", "not a locale");
  ASSERT_EQ(symlink(d.Join("elsewhere").c_str(), d.Join("en-US").c_str()), 0);  // a link is not a locale
  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
            std::vector<std::string>{"listings_dir error listings directory contains no locale subdirectories @<d> | "
                                     "expected a layout like <dir>/en-US/title.txt"});
}

// Once the run has ended, the loop over the locales stops before the next one.
TEST(MetadataScanTest, AnEndedRunStopsBeforeTheNextLocale) {
  testsupport::TempDir d("vantor-listings");
  for (const char* locale : {"de-DE", "en-US"}) d.Write(std::string(locale) + "/title.txt", "");
  EXPECT_FALSE(scanListingsDir(ctx::Context(), d.Path()).empty());
  auto [ended, cancel] = ctx::WithCancel(ctx::Context());
  cancel();
  EXPECT_TRUE(scanListingsDir(ended, d.Path()).empty());
}

TEST(MetadataScanTest, ListingTextsAndReleaseNotes) {
  testsupport::TempDir d("vantor-listings");
  d.Mkdir(".git");  // hidden folders count as locales too
  writeTexts(d, "aa");
  d.Write("aa/title.txt", fx::Repeat("abcdefghij", 31));
  d.Write("bb/title.txt", "  \t" + fx::Repeat("t", 29) + "\xf0\x9f\x98\x80" + "\r\n");  // 30 with the emoji
  d.Write("bb/short_description.txt", " \n ");
  d.Write("bb/full_description.txt", "Fine.");
  d.Write("bb/changelogs/1.txt", fx::Repeat("n", 501));
  d.Write("bb/changelogs/2.txt", "\n" + fx::Repeat("n", 500) + "\n");
  d.Write("bb/changelogs/3.md", fx::Repeat("n", 600));
  d.Write("bb/changelogs/4.TXT", fx::Repeat("n", 600));
  d.Write("bb/changelogs/old.txt/5.txt", fx::Repeat("n", 600));
  ASSERT_EQ(symlink(d.Join("aa").c_str(), d.Join("cc").c_str()), 0);

  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
            (std::vector<std::string>{
                "listing_text_missing error [.git] title.txt is missing @<d>/.git/title.txt",
                "listing_text_missing error [.git] short_description.txt is missing @<d>/.git/short_description.txt",
                "listing_text_missing error [.git] full_description.txt is missing @<d>/.git/full_description.txt",
                "listing_text_length error [aa] title is 31 characters, over the 30 limit @<d>/aa/title.txt | trim to "
                "30 characters or fewer",
                "listing_text_empty error [bb] short description is empty @<d>/bb/short_description.txt",
                "listing_release_notes error [bb] release notes are 501 characters, over the 500 limit "
                "@<d>/bb/changelogs/1.txt",
            }));
}

TEST(MetadataScanTest, HugeAndSpecialTextFilesAreNotRead) {
  testsupport::TempDir d("vantor-listings");
  writeTexts(d, "en");
  ASSERT_EQ(truncate(d.Join("en/title.txt").c_str(), int64_t{4} << 30), 0);  // sparse: nothing is stored
  ASSERT_EQ(unlink(d.Join("en/short_description.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(d.Join("en/short_description.txt").c_str(), 0600), 0);  // no writer: must not be waited on
  d.Write("en/changelogs/1.txt", "");
  ASSERT_EQ(truncate(d.Join("en/changelogs/1.txt").c_str(), int64_t{1} << 20), 0);

  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
            (std::vector<std::string>{
                "listing_text_length error [en] title.txt is larger than 64 KiB and was not read; the limit is 30 "
                "characters @<d>/en/title.txt | trim to 30 characters or fewer",
                "listing_release_notes error [en] release notes are larger than 64 KiB and were not read; the limit "
                "is 500 characters @<d>/en/changelogs/1.txt",
            }));
}

TEST(MetadataScanTest, GraphicsAndScreenshots) {
  testsupport::TempDir d("vantor-listings");
  for (const char* locale : {"de", "en", "fr"}) writeTexts(d, locale);
  d.Mkdir("fr/images");
  d.Write("en/images/icon.png", fx::JPEG(512, 512));
  d.Write("en/images/featureGraphic.png", fx::PNG(1000, 500));
  d.Write("en/images/promoGraphic.png", "text, not an image");
  d.Write("en/images/tvBanner.png", fx::PNG(1280, 720));
  d.Write("en/images/phoneScreenshots/a.png", fx::PNG(1080, 1920));
  d.Write("en/images/phoneScreenshots/b.webp", "RIFF");
  d.Write("en/images/phoneScreenshots/c.WEBP", "RIFF");
  for (char c = 'a'; c < 'i'; ++c) {
    d.Write(std::string("en/images/sevenInchScreenshots/") + c + ".JPG", fx::JPEG(1200, 1920));
  }
  d.Write("en/images/sevenInchScreenshots/i.jpeg", fx::PNG(300, 600));  // the ninth is still checked
  d.Mkdir("en/images/tenInchScreenshots");
  d.Write("en/images/tvScreenshots/shot.png", "a text file\n");
  ASSERT_EQ(symlink(d.Join("en/images/tvBanner.png").c_str(), d.Join("en/images/tvScreenshots/x.png").c_str()), 0);

  EXPECT_EQ(
      describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
      (std::vector<std::string>{
          // de has no images folder: nothing at all, not even about phone screenshots.
          "image_format error [en] icon must be a PNG, found jpeg @<d>/en/images/icon.png",
          "image_dimensions error [en] featureGraphic.png is 1000x500, must be 1024x500 "
          "@<d>/en/images/featureGraphic.png",
          "image_unreadable error [en] promoGraphic.png could not be decoded: image: unknown format "
          "@<d>/en/images/promoGraphic.png | Play accepts 24-bit PNG or JPEG assets",
          "screenshot_count error [en] 1 phone screenshot(s); Play requires at least 2 "
          "@<d>/en/images/phoneScreenshots",
          "screenshot_count warning [en] 9 sevenInchScreenshots exceed the 8 Play accepts; extras are ignored "
          "@<d>/en/images/sevenInchScreenshots",
          "image_dimensions error [en] i.jpeg is 300x600; each side must be at least 320px "
          "@<d>/en/images/sevenInchScreenshots/i.jpeg",
          "image_unreadable error [en] shot.png could not be decoded: image: unknown format "
          "@<d>/en/images/tvScreenshots/shot.png | Play accepts PNG and JPEG screenshots",
          "image_unreadable error [en] x.png could not be opened: refusing to follow symlink: "
          "en/images/tvScreenshots/x.png @<d>/en/images/tvScreenshots/x.png | Play accepts PNG and JPEG screenshots",
          "screenshot_count error [fr] no phone screenshots found @<d>/fr/images/phoneScreenshots | Play requires at "
          "least 2 phone screenshots",
      }));
}

// Graphics as real trees hold them: JPEG feature and promo graphics under any letter case of
// the extension; two files for one graphic are an error naming both; an icon that is not PNG is
// named.
// A title saved with a byte-order mark is counted without it.
TEST(MetadataScanTest, JPEGGraphicsAndByteOrderMarks) {
  testsupport::TempDir d("vantor-listings");
  writeTexts(d, "en");
  d.Write("en/title.txt", "\xEF\xBB\xBF" + fx::Repeat("t", 30) + "\r\n");
  d.Write("en/images/featureGraphic.jpeg", fx::JPEG(1024, 500));
  d.Write("en/images/promoGraphic.JPG", fx::JPEG(100, 100));
  d.Write("en/images/tvBanner.jpg", fx::JPEG(1280, 720));
  d.Write("en/images/tvBanner.png", fx::PNG(1280, 720));
  d.Write("en/images/icon.jpg", fx::JPEG(512, 512));
  d.Write("en/images/phoneScreenshots/1.png", fx::PNG(1080, 1920));
  d.Write("en/images/phoneScreenshots/2.jpg", fx::JPEG(1080, 1920));

  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
            (std::vector<std::string>{
                "image_format error [en] icon must be a PNG, found jpeg @<d>/en/images/icon.jpg",
                "image_dimensions error [en] promoGraphic.JPG is 100x100, must be 180x120 "
                "@<d>/en/images/promoGraphic.JPG",
                "image_duplicate error [en] tvBanner.jpg and tvBanner.png are each the tvBanner; keep one "
                "@<d>/en/images/tvBanner.jpg",
            }));
}

// The icon is judged as the uploaders judge it: by its bytes, then by its name.
TEST(MetadataScanTest, TheIconIsJudgedByItsBytesAndName) {
  struct Case {
    const char* file;
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"icon.png", fx::PNG(512, 512), {}},
      {"icon.PNG", fx::PNG(512, 512), {}},
      {"icon.png",
       fx::JPEG(512, 512),
       {"image_format error [en] icon must be a PNG, found jpeg @<d>/en/images/icon.png"}},
      {"icon.jpg",
       fx::PNG(512, 512),
       {"image_format error [en] icon must be named icon.png, found icon.jpg @<d>/en/images/icon.jpg"}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.file));
    testsupport::TempDir d("vantor-listings");
    writeTexts(d, "en");
    d.Write("en/images/phoneScreenshots/1.png", fx::PNG(1080, 1920));
    d.Write("en/images/phoneScreenshots/2.png", fx::PNG(1080, 1921));
    d.Write(std::string("en/images/") + tc.file, tc.bytes);
    EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()), tc.want);
  }
}

// Texts saved by editors in other encodings are named, not counted: their characters are not
// those the store would get.
TEST(MetadataScanTest, TextsThatAreNotUTF8) {
  testsupport::TempDir d("vantor-listings");
  writeTexts(d, "de");
  d.Write("de/title.txt", std::string("\xFF\xFEM\0y\0 \0A\0p\0p\0", 14));      // UTF-16 with its mark
  d.Write("de/short_description.txt", std::string("M\0y\0 \0A\0p\0p\0", 12));  // and without
  d.Write("de/full_description.txt", "Caf\xE9 au lait");                       // Latin-1
  d.Write("de/changelogs/1.txt", "Caf\xE9");

  EXPECT_EQ(describe(scanListingsDir(ctx::Context(), d.Path()), d.Path()),
            (std::vector<std::string>{
                "listing_text_encoding error [de] title.txt is not valid UTF-8 (byte 0xff at offset 0); save the "
                "file as UTF-8 @<d>/de/title.txt",
                "listing_text_encoding error [de] short_description.txt is not UTF-8 text (a zero byte at offset 1, "
                "as in UTF-16); save the file as UTF-8 @<d>/de/short_description.txt",
                "listing_text_encoding error [de] full_description.txt is not valid UTF-8 (byte 0xe9 at offset 3); "
                "save the file as UTF-8 @<d>/de/full_description.txt",
            }));
}

// A source whose repositioning fails.
class StuckSource : public ReadSeeker {
 public:
  errs::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  errs::Result<int64_t> Seek(int64_t, int) override { return errs::New("seek s.png: illegal seek"); }
};

TEST(MetadataScanTest, ValidateScreenshotReader) {
  const std::string path = "shots/de/s.png";
  struct Case {
    std::string data;
    int64_t size;
    std::vector<std::string> want;
  } cases[] = {
      {fx::PNG(1080, 1920), 1000, {}},
      {fx::PNG(320, 640), 1000, {}},  // a ratio of exactly 2 is allowed
      {fx::PNG(300, 600), 1000, {"image_dimensions error [de] s.png is 300x600; each side must be at least 320px"}},
      {fx::PNG(320, 700), 1000, {"image_ratio error [de] s.png has a 2.19:1 aspect ratio; Play allows at most 2:1"}},
      {fx::JPEG(4000, 2000), 1000, {"image_dimensions error [de] s.png is 4000x2000; no side may exceed 3840px"}},
      {fx::PNG(100, 5000),
       1000,
       {"image_dimensions error [de] s.png is 100x5000; each side must be at least 320px",
        "image_dimensions error [de] s.png is 100x5000; no side may exceed 3840px",
        "image_ratio error [de] s.png has a 50.00:1 aspect ratio; Play allows at most 2:1"}},
      {fx::JPEG(1080, 1920), 9000000, {"image_size error [de] s.png is 9000000 bytes, over the 8388608 limit"}},
      {"\xff\xd8\xff\xe0\x00\x10JFIF",
       9000000,
       {"image_size error [de] s.png is 9000000 bytes, over the 8388608 limit",
        "image_unreadable error [de] s.png could not be decoded: unexpected EOF | Play accepts PNG and JPEG "
        "screenshots"}},
      {"just text",
       9,
       {"image_unreadable error [de] s.png could not be decoded: image: unknown format | Play accepts "
        "PNG and JPEG screenshots"}},
      {std::string("\xff\xd8", 2) + fx::kJFIF + fx::SOF0(0, 0),
       100,
       {"image_dimensions error [de] s.png is 0x0; each side must be at least 320px"}},
  };
  for (const Case& c : cases) {
    StringReadSeeker src(c.data);
    char first = 0;
    ASSERT_TRUE(src.Read(&first, 1).ok());  // the check starts from the beginning wherever the source is
    std::vector<std::string> got;
    for (const std::string& line : describe(ValidateScreenshotReader("de", path, src, c.size), "")) {
      EXPECT_NE(line.find(" @" + path), std::string::npos) << line;
      got.push_back(line.substr(0, line.find(" @")) +
                    (line.find(" | ") == std::string::npos ? "" : line.substr(line.find(" | "))));
    }
    EXPECT_EQ(got, c.want) << c.data.size();
    char again = 0;
    ASSERT_EQ(*src.Read(&again, 1), 1u);
    EXPECT_EQ(again, c.data[0]) << "the source is back at its start";
  }

  StuckSource stuck;
  EXPECT_EQ(describe(ValidateScreenshotReader("de", path, stuck, 10), ""),
            std::vector<std::string>{"image_unreadable error [de] s.png could not be rewound: seek s.png: illegal seek "
                                     "@shots/de/s.png"});
}

TEST(MetadataScanTest, IsImageFile) {
  for (const char* yes : {"a.png", "b.JPG", "dir/c.Jpeg", ".png"}) EXPECT_TRUE(isImageFile(yes)) << yes;
  for (const char* no : {"a.webp", "png", "dir.png/file", "a.png.txt", ""}) EXPECT_FALSE(isImageFile(no)) << no;
}

}  // namespace
}  // namespace vantor::preflight
