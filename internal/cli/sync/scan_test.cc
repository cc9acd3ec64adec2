#include "internal/cli/sync/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/fake_play.h"
#include "testsupport/scoped.h"

namespace vantor::cli::sync {
namespace {

// Bytes the image checks take as PNG, one set for every tag, and as JPEG.
std::string png(std::string_view tag) { return testsupport::PNGTagged(tag); }
std::string jpeg(std::string_view tag) { return "\xFF\xD8\xFF" + std::string(tag); }

std::vector<std::string> imagesOf(const localSyncSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& i : s.Images) out.push_back(i.Locale + " " + i.ImageType + " " + i.RelativePath);
  return out;
}

// What the scan takes from a tree and what it leaves, with paths relative to the root.
TEST(SyncScanTest, TakesTheLayoutAndNothingElse) {
  testsupport::TempDir work("sync-scan");
  const testsupport::TempDir& t = work;
  t.Write("metadata/README.md", "not a locale");
  t.Write("metadata/en-US/title.txt", "  My App\n");
  t.Write("metadata/en-US/short_description.txt", "");
  t.Write("metadata/en-US/changelogs/default.txt", "notes");
  t.Write("metadata/en-US/images/phoneScreenshots/02.png", png("two"));
  t.Write("metadata/en-US/images/phoneScreenshots/01.png", png("one"));
  t.Write("metadata/en-US/images/phoneScreenshots/03.WEBP", png("three"));
  t.Write("metadata/en-US/images/phoneScreenshots/notes.txt", "x");
  t.Write("metadata/en-US/images/phoneScreenshots/phoneScreenshots_meta.json", "[]");
  t.Write("metadata/en-US/images/phoneScreenshots/nested/04.png", "x");
  t.Write("metadata/en-US/images/chromebookScreenshots/01.png", "x");
  t.Write("metadata/en-US/images/PhoneScreenshots/01.png", "x");
  t.Write("metadata/en-US/images/icon.gif", "x");
  t.Write("metadata/en-US/images/featureGraphic.png", png("feature"));
  t.Write("metadata/de-DE/images/icon.png", png("icon"));
  t.Write("metadata/fr-FR/title.txt", "");
  testsupport::ScopedCwd cwd(work.Path());

  auto s = scanSyncSource(ctx::Context::Background(), "metadata/./");
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->SourceDir, work.Path() + "/metadata");
  ASSERT_EQ(s->Listings.size(), 2u);
  EXPECT_EQ(s->Listings.at("en-US"), listingPayload{.Title = "My App"});
  EXPECT_EQ(s->Listings.at("fr-FR"), listingPayload{}) << "an empty file still makes a listing";
  EXPECT_EQ(imagesOf(*s), (std::vector<std::string>{
                              "de-DE icon de-DE/images/icon.png",
                              "en-US featureGraphic en-US/images/featureGraphic.png",
                              "en-US phoneScreenshots en-US/images/phoneScreenshots/01.png",
                              "en-US phoneScreenshots en-US/images/phoneScreenshots/02.png",
                              "en-US phoneScreenshots en-US/images/phoneScreenshots/03.WEBP",
                          }));
  EXPECT_EQ(s->Images[2].SHA256, sha256Hex(png("one")));
  // Records hold the raw bytes' hashes, sorted by path.
  const std::vector<sourceRecord> want = {
      {"de-DE/images/icon.png", sha256Hex(png("icon"))},
      {"en-US/images/featureGraphic.png", sha256Hex(png("feature"))},
      {"en-US/images/phoneScreenshots/01.png", sha256Hex(png("one"))},
      {"en-US/images/phoneScreenshots/02.png", sha256Hex(png("two"))},
      {"en-US/images/phoneScreenshots/03.WEBP", sha256Hex(png("three"))},
      {"en-US/short_description.txt", sha256Hex("")},
      {"en-US/title.txt", sha256Hex("  My App\n")},
      {"fr-FR/title.txt", sha256Hex("")},
  };
  EXPECT_EQ(s->Records, want);
  EXPECT_EQ(s->Fingerprint, sourceFingerprint(want));

  // Nothing in the tree: no listings, no images, the fingerprint of null.
  t.Mkdir("empty");
  auto empty = scanSyncSource(ctx::Context::Background(), t.Join("empty"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Listings.empty() && empty->Images.empty());
  EXPECT_EQ(empty->Fingerprint, sha256Hex("null"));
  EXPECT_EQ(scanSyncSource(ctx::Context::Background(), t.Join("missing"))
                .error()
                .Message()
                .rfind("open metadata directory: ", 0),
            0u);
}

// Every link is refused, wherever it points, and named by its path below the root.
TEST(SyncScanTest, RefusesEveryLink) {
  struct Case {
    const char* link;    // below metadata/
    const char* target;  // as written in the link
    const char* want;
  } cases[] = {
      {"de-DE", "en-US", "refusing to follow symlink: de-DE"},
      {"en-US/images/phoneScreenshots/03.png", "01.png",
       "refusing to follow symlink: en-US/images/phoneScreenshots/03.png"},
      {"en-US/images/icon.png", "phoneScreenshots/01.png", "refusing to follow symlink: en-US/images/icon.png"},
      {"en-US/images/other", "phoneScreenshots", "refusing to follow symlink: en-US/images/other"},
      {"en-US/title.txt", "/etc/hostname", "refusing to follow symlink: en-US/title.txt"},
      {"fr-FR/images", "../en-US/images", "refusing to follow symlink: fr-FR/images"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.link);
    testsupport::TempDir t("sync-scan-link");
    t.Write("metadata/en-US/images/phoneScreenshots/01.png", png("one"));
    t.Mkdir("metadata/fr-FR");
    ASSERT_EQ(::symlink(tc.target, t.Join(std::string("metadata/") + tc.link).c_str()), 0);
    auto s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().Message(), tc.want);
  }
}

TEST(SyncScanTest, ReadFailuresNameTheFile) {
  testsupport::TempDir t("sync-scan-fail");
  t.Mkdir("metadata/en-US/title.txt");
  auto s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("read metadata source \"en-US/title.txt\": ", 0), 0u) << s.error().Message();

  testsupport::TempDir u("sync-scan-fail");
  u.Write("metadata/en-US/images", "a file where a directory belongs");
  s = scanSyncSource(ctx::Context::Background(), u.Join("metadata"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message().rfind("read image directory for en-US: ", 0), 0u) << s.error().Message();

  testsupport::TempDir v("sync-scan-fail");
  v.Mkdir("metadata/en-US/images/phoneScreenshots");
  ASSERT_EQ(::mkfifo(v.Join("metadata/en-US/images/phoneScreenshots/01.png").c_str(), 0600), 0);
  s = scanSyncSource(ctx::Context::Background(), v.Join("metadata"));
  ASSERT_FALSE(s.ok()) << "a named pipe is not waited on";
  EXPECT_EQ(s.error().Message().rfind("read image source \"en-US/images/phoneScreenshots/01.png\": ", 0), 0u)
      << s.error().Message();
}

// A tree shaped like those real apps keep: no title.txt or video.txt in most locales, a title
// saved with a byte-order mark, JPEG graphics, a .gitkeep, folder names of every form.
TEST(SyncScanTest, RealShapedTree) {
  testsupport::TempDir t("sync-scan-real");
  const std::string hebrew = "\xD7\x90\xD7\xA4\xD7\x9C\xD7\x99\xD7\xA7\xD7\xA6\xD7\x99\xD7\x94";
  t.Write("metadata/de/short_description.txt", "Kurz\n");
  t.Write("metadata/de/full_description.txt", "Lang\r\n");
  t.Write("metadata/de/changelogs/1200.txt", "notes");
  t.Write("metadata/iw-IL/title.txt", "\xEF\xBB\xBF" + hebrew + "\r\n");
  t.Write("metadata/zh_Hant_HK/images/featureGraphic.jpeg", jpeg("feature"));
  t.Write("metadata/zh_Hant_HK/images/tvBanner.PNG", png("banner"));
  t.Write("metadata/zh_Hant_HK/images/icon.PNG", png("icon"));
  t.Write("metadata/zh_Hant_HK/images/phoneScreenshots/.gitkeep", "");

  auto s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Listings.at("de"), (listingPayload{.ShortDescription = "Kurz", .FullDescription = "Lang"}));
  EXPECT_EQ(s->Present.at("de"), (listingPresence{false, true, true, false}));
  EXPECT_EQ(s->Listings.at("iw-IL"), listingPayload{.Title = hebrew}) << "the byte-order mark is not in the title";
  EXPECT_EQ(s->Present.at("iw-IL"), (listingPresence{true, false, false, false}));
  EXPECT_EQ(s->Listings.count("zh_Hant_HK"), 0u);
  EXPECT_EQ(imagesOf(*s), (std::vector<std::string>{
                              "zh_Hant_HK featureGraphic zh_Hant_HK/images/featureGraphic.jpeg",
                              "zh_Hant_HK icon zh_Hant_HK/images/icon.PNG",
                              "zh_Hant_HK tvBanner zh_Hant_HK/images/tvBanner.PNG",
                          }));
  // The fingerprint still covers the raw bytes, mark included.
  EXPECT_NE(std::find(s->Records.begin(), s->Records.end(),
                      sourceRecord{"iw-IL/title.txt", sha256Hex("\xEF\xBB\xBF" + hebrew + "\r\n")}),
            s->Records.end());

  // An icon that is not PNG (by its name or by its bytes), bytes that are no image, two files
  // for one graphic, and a text saved as Latin-1, end the scan naming the files.
  struct Refused {
    const char* file;  // below metadata/
    std::string bytes;
    const char* want;
  } refused[] = {
      {"de/images/icon.jpg", png("icon"), "de/images/icon.jpg: the icon must be a PNG image named icon.png"},
      {"de/images/icon.png", jpeg("icon"), "de/images/icon.png: Google Play takes the icon as a PNG image only"},
      {"de/images/phoneScreenshots/01.png", "<!DOCTYPE html><html>Error 404</html>",
       "de/images/phoneScreenshots/01.png is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature"},
      {"de/images/tvBanner.png", "",
       "de/images/tvBanner.png is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature"},
  };
  for (const Refused& r : refused) {
    t.Write(std::string("metadata/") + r.file, r.bytes);
    s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
    ASSERT_FALSE(s.ok()) << r.file;
    EXPECT_EQ(s.error().Message(), r.want);
    ASSERT_EQ(::unlink(t.Join(std::string("metadata/") + r.file).c_str()), 0);
  }
  t.Write("metadata/zh_Hant_HK/images/featureGraphic.png", png("feature"));
  s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "two featureGraphic images in zh_Hant_HK: \"zh_Hant_HK/images/featureGraphic.jpeg\" and "
            "\"zh_Hant_HK/images/featureGraphic.png\"; keep one");
  t.Write("metadata/pt_BR/full_description.txt", "Descri\xE7\xE3o");
  s = scanSyncSource(ctx::Context::Background(), t.Join("metadata"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Message(),
            "read metadata source \"pt_BR/full_description.txt\": not valid UTF-8 (byte 0xe7 at offset 6); save the "
            "file as UTF-8");
}

TEST(SyncScanTest, SupportedImageFiles) {
  for (const char* name : {"a.png", "a.PNG", "b.jpg", "c.JPEG", "d.webp", "x.y.Png", ".png"}) {
    EXPECT_TRUE(isSupportedImageFile(name)) << name;
  }
  for (const char* name : {"png", "a.gif", "a.png.txt", "dir.png/file", "a.", "a_meta.json"}) {
    EXPECT_FALSE(isSupportedImageFile(name)) << name;
  }
}

}  // namespace
}  // namespace vantor::cli::sync
