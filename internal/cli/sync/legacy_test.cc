#include "internal/cli/sync/legacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/scoped.h"

namespace vantor::cli::sync {
namespace {

using jsonx::Value;

// "<locale> <listing as compact JSON>" per listing.
std::vector<std::string> summary(const errs::Result<std::vector<localeListing>>& listings) {
  EXPECT_TRUE(listings.ok()) << listings.error().Message();
  std::vector<std::string> out;
  if (!listings.ok()) return out;
  for (const auto& l : *listings) out.push_back(l.Locale + " " + jsonx::Marshal(l.Listing, false));
  return out;
}

rootfs::Root openRoot(const std::string& dir) {
  auto root = rootfs::Open(dir);
  EXPECT_TRUE(root.ok()) << root.error().Message();
  return root.ok() ? std::move(root).value() : rootfs::Root();
}

class SyncLegacyTest : public ::testing::Test {
 protected:
  // A file outside the metadata root that no link may reach.
  SyncLegacyTest() { secret = t.Write("secret.txt", "do not publish"); }

  void link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(::symlink(target.c_str(), t.Join("metadata/" + name).c_str()), 0) << name;
  }

  testsupport::TempDir t{"sync-legacy"};
  std::string secret;
};

TEST_F(SyncLegacyTest, TextFilesFollowOnlyLinksInsideTheTree) {
  t.Write("metadata/README.md", "not a locale");
  t.Write("metadata/en-US/title.txt", " My App \n");
  t.Write("metadata/en-US/video.txt", "https://v");
  t.Write("metadata/de-DE/video.txt", "https://v");
  t.Mkdir("metadata/fr-FR");
  t.Mkdir("metadata/es-ES");
  link("../en-US/title.txt", "es-ES/title.txt");
  link(secret, "es-ES/short_description.txt");
  link("en-US", "it-IT");
  rootfs::Root root = openRoot(t.Join("metadata"));

  // A video alone makes no listing to import; a locale that is a link is skipped.
  EXPECT_EQ(
      summary(readImportListings(root, listingFormat::kFastlane)),
      (std::vector<std::string>{R"(en-US {"title":"My App","video":"https://v"})", R"(es-ES {"title":"My App"})"}));
  EXPECT_EQ(
      summary(readDiffListings(root, parseListingFormat("JSON"))),
      (std::vector<std::string>{R"(de-DE {"video":"https://v"})", R"(en-US {"title":"My App","video":"https://v"})",
                                R"(es-ES {"title":"My App"})", "fr-FR {}"}));
}

TEST_F(SyncLegacyTest, ListingJSONIsReadLenientlyAndOnlyAMissingFileIsSkipped) {
  t.Write("metadata/en-US/listing.json", R"({"TITLE":"J & K","language":"en-US","extra":1})");
  t.Mkdir("metadata/de-DE");
  t.Mkdir("metadata/es-ES");
  link(secret, "es-ES/listing.json");
  rootfs::Root root = openRoot(t.Join("metadata"));
  const listingFormat json = parseListingFormat("json");

  // import-listings and diff-listings alike: a file that cannot be read or decoded ends the
  // reading, a missing one is skipped.
  for (auto read : {readImportListings, readDiffListings}) {
    auto failed = read(root, json);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message(), "failed to read listing.json for es-ES: refusing to follow symlink outside " +
                                            t.Join("metadata") + ": es-ES/listing.json");
  }
  ::unlink(t.Join("metadata/es-ES/listing.json").c_str());
  EXPECT_EQ(summary(readDiffListings(root, json)),
            (std::vector<std::string>{R"(en-US {"language":"en-US","title":"J & K"})"}));

  t.Write("metadata/fr-FR/listing.json", "{broken");
  for (auto read : {readImportListings, readDiffListings}) {
    auto failed = read(root, json);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message().rfind("failed to parse listing.json for fr-FR: ", 0), 0u)
        << failed.error().Message();
  }
}

TEST(SyncTruncateTest, CutsBytesButNeverInsideACharacter) {
  const std::string e_acute = "\xC3\xA9";   // 2 bytes
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {std::string(30, 'a'), 30, std::string(30, 'a')},
      {std::string(31, 'a'), 30, std::string(27, 'a') + "..."},
      {"", 20, ""},
      // The 17th byte is the first of a two-byte character: it goes whole.
      {std::string(16, 'a') + e_acute + "bbbb", 20, std::string(16, 'a') + "..."},
      // The cut falls after a complete character.
      {std::string(15, 'a') + e_acute + "bbbb", 20, std::string(15, 'a') + e_acute + "..."},
      // Inside a three-byte character at either of its continuation bytes.
      {std::string(15, 'a') + euro + "bbbb", 20, std::string(15, 'a') + "..."},
      {std::string(16, 'a') + euro + "bbbb", 20, std::string(16, 'a') + "..."},
      // Stray continuation bytes are no character to keep whole.
      {std::string(16, 'a') + "\x80\x80\x80\x80\x80", 20, std::string(16, 'a') + "\x80..."},
  };
  for (const Case& tc : cases) EXPECT_EQ(truncate(tc.text, tc.limit), tc.want) << tc.text;
}

TEST_F(SyncLegacyTest, ImportImagesTakesWhatLooksUpAsPresent) {
  t.Write("metadata/en-US/images/phoneScreenshots/02.png", "two");
  t.Write("metadata/en-US/images/phoneScreenshots/01.JPG", "one");
  t.Write("metadata/en-US/images/phoneScreenshots/03.webp", "x");
  t.Write("metadata/en-US/images/phoneScreenshots/notes.txt", "x");
  t.Mkdir("metadata/en-US/images/phoneScreenshots/sub.png");
  t.Write("metadata/en-US/images/icon.png", "icon");
  link("phoneScreenshots", "en-US/images/tvScreenshots");
  link(secret, "en-US/images/tvBanner.png");
  t.Mkdir("metadata/de-DE");
  rootfs::Root root = openRoot(t.Join("metadata"));

  std::vector<std::string> got;
  auto images = readImportImages(root, "en-US");
  ASSERT_TRUE(images.ok()) << images.error().Message();
  for (const legacyImage& i : *images) got.push_back(i.ImageType + " " + i.RelativePath);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "phoneScreenshots en-US/images/phoneScreenshots/01.JPG",
                     "phoneScreenshots en-US/images/phoneScreenshots/02.png",
                     "tvScreenshots en-US/images/tvScreenshots/01.JPG",
                     "tvScreenshots en-US/images/tvScreenshots/02.png",
                     "icon en-US/images/icon.png",
                     "tvBanner en-US/images/tvBanner.png",
                 }));
  EXPECT_TRUE(readImportImages(root, "de-DE").value().empty());
  EXPECT_TRUE(readImportImages(root, "nl-NL").value().empty());

  auto inside = openLegacyFile(root, "en-US/images/tvScreenshots/01.JPG");
  ASSERT_TRUE(inside.ok()) << inside.error().Message();
  char buf[8];
  EXPECT_EQ(inside->Read(buf, sizeof buf).value(), 3u);
  auto outside = openLegacyFile(root, "en-US/images/tvBanner.png");
  ASSERT_FALSE(outside.ok());
  EXPECT_TRUE(errs::Is(outside.error(), rootfs::ErrSymlink));
}

TEST_F(SyncLegacyTest, ExportWritesTextsAsReturnedAndDropsAStaleVideo) {
  t.Mkdir("metadata");
  rootfs::Root root = openRoot(t.Join("metadata"));
  auto listing = [](const char* json) { return jsonx::Parse(json).value(); };
  ASSERT_FALSE(exportListingsToRoot(root, listingFormat::kFastlane,
                                    {listing(R"({"language":" en-US ","title":"T","shortDescription":"S",)"
                                             R"("video":"https://old"})")}));
  EXPECT_EQ(t.Read("metadata/en-US/video.txt"), "https://old");

  ASSERT_FALSE(exportListingsToRoot(root, listingFormat::kFastlane,
                                    {listing(R"({"language":"en-US","title":" New\n","fullDescription":"F"})")}));
  EXPECT_EQ(t.Read("metadata/en-US/title.txt"), " New\n");
  EXPECT_EQ(t.Read("metadata/en-US/short_description.txt"), "S") << "an empty text leaves its file";
  EXPECT_EQ(t.Read("metadata/en-US/full_description.txt"), "F");
  EXPECT_NE(::access(t.Join("metadata/en-US/video.txt").c_str(), F_OK), 0) << "an empty video removes video.txt";
  struct stat st {};
  ASSERT_EQ(::stat(t.Join("metadata/en-US/title.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_FALSE(
      exportListingsToRoot(root, parseListingFormat("json"),
                           {listing(R"({"video":"","title":"A & B","language":"de-DE","fullDescription":"<F>"})")}));
  EXPECT_EQ(
      t.Read("metadata/de-DE/listing.json"),
      "{\n  \"fullDescription\": \"\\u003cF\\u003e\",\n  \"language\": \"de-DE\",\n  \"title\": \"A \\u0026 B\"\n}");

  errs::Error escape =
      exportListingsToRoot(root, listingFormat::kFastlane, {listing(R"({"language":"../x","title":"T"})")});
  EXPECT_EQ(escape.Message().rfind("failed to create locale directory \"../x\": ", 0), 0u) << escape.Message();
  EXPECT_NE(::access(t.Join("x").c_str(), F_OK), 0);
}

TEST_F(SyncLegacyTest, ImageMetadataGoesBesideTheImagesOfItsType) {
  t.Mkdir("metadata");
  rootfs::Root root = openRoot(t.Join("metadata"));
  const std::vector<Value> images = {
      jsonx::Parse(R"({"id":"1","url":"https://u/1","sha1":"a","sha256":"b","extra":"x"})").value(),
      jsonx::Parse(R"({"id":"2","sha256":""})").value()};
  rootfs::BatchWrite batch(root);
  ASSERT_FALSE(exportImageMetadata(root, batch, "en-US", "phoneScreenshots", images));
  ASSERT_FALSE(exportImageMetadata(root, batch, "en-US", "icon", {images[1]}));
  ASSERT_FALSE(batch.Commit());
  EXPECT_EQ(
      t.Read("metadata/en-US/images/phoneScreenshots/phoneScreenshots_meta.json"),
      "[\n  {\n    \"id\": \"1\",\n    \"sha1\": \"a\",\n    \"sha256\": \"b\",\n    \"url\": \"https://u/1\"\n  },\n"
      "  {\n    \"id\": \"2\"\n  }\n]");
  EXPECT_EQ(t.Read("metadata/en-US/images/icon_meta.json"), "[\n  {\n    \"id\": \"2\"\n  }\n]");
}

}  // namespace
}  // namespace vantor::cli::sync
