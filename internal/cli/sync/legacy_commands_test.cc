#include "internal/cli/sync/legacy_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::sync {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

// Bytes the image checks take as PNG, one set for every tag, and as JPEG.
std::string png(std::string_view tag) { return testsupport::PNGTagged(tag); }
std::string jpeg(std::string_view tag) { return "\xFF\xD8\xFF" + std::string(tag); }

const std::string kEdit = kApps + "p/edits/E1";
const std::string kTemp = kApps + "p/edits/edit-1";

class SyncLegacyCommandsTest : public leaf::PlayCommandTest {
 protected:
  // The app p with the listings and images given (JSON members of an app) and the open edit
  // E1 on it.
  void Seed(const std::string& app_members) {
    ASSERT_FALSE(play.Seed(R"({"apps":{"p":{)" + app_members + R"(}},"edits":[{"id":"E1","package":"p"}]})"))
        << app_members;
  }

  // The method and path of every request, token grants left out.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  jsonx::Value EditListings(const std::string& edit = "E1") const {
    const jsonx::Value state = play.State();
    for (const jsonx::Value& e : state.Get("edits").items()) {
      if (e.Get("id").string_value() == edit) return e.Get("app").Get("listings");
    }
    return {};
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"sync-legacy"};
  testsupport::ScopedCwd cwd{work.Path()};
};

TEST_F(SyncLegacyCommandsTest, ExportListingsWritesThroughATemporaryEditDeletedOnEveryPath) {
  Seed(R"("listings":[{"language":"en-US","title":"A & B","fullDescription":"<Full>"}])");
  RunResult r = Run({"sync", "export-listings", "--package", "p", "--dir", "md", "--format", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Exported: en-US\n"
            "Note: Used temporary edit (deleted automatically)\n"
            "Exported 1 listings to md\n");
  EXPECT_EQ(work.Read("md/en-US/listing.json"),
            "{\n  \"fullDescription\": \"\\u003cFull\\u003e\",\n  \"language\": \"en-US\",\n"
            "  \"title\": \"A \\u0026 B\"\n}");
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"POST " + kApps + "p/edits", "GET " + kTemp + "/listings", "DELETE " + kTemp}));

  // A write that fails still deletes the edit; the text form goes to the four files.
  work.Write("blocked/en-US", "a file where the locale directory goes");
  fake.ClearRequests();
  r = Run({"sync", "export-listings", "--package", "p", "--dir", "blocked"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to create locale directory \"en-US\": ", 0), 0u) << r.err;
  EXPECT_EQ(Log().back(), "DELETE " + kApps + "p/edits/edit-2");

  // A given edit is read first and kept.
  fake.ClearRequests();
  r = Run({"sync", "export-listings", "--package", "p", "--dir", "md", "--edit", "E1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Exported: en-US\nExported 1 listings to md\n");
  EXPECT_EQ(work.Read("md/en-US/title.txt"), "A & B");
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit, "GET " + kEdit + "/listings"}));
}

TEST_F(SyncLegacyCommandsTest, ImportListingsUpdatesEachLocaleOrPreviewsIt) {
  Seed(R"("listings":[{"language":"en-US","title":"Old"}])");
  const std::string title31 = "Thirty-one bytes of title text!";
  ASSERT_EQ(title31.size(), 31u);
  work.Write("md/en-US/title.txt", " " + title31 + "\n");
  work.Write("md/en-US/video.txt", "https://youtu.be/x");
  work.Write("md/de-DE/listing.json", R"({"Title":"Hallo","language":"de-DE"})");
  work.Write("md/fr-FR/video.txt", "https://youtu.be/only-a-video");

  // --edit is checked before anything is loaded.
  RunResult r = Run({"sync", "import-listings", "--package", "p", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --edit is required\n");
  EXPECT_TRUE(fake.Requests().empty());

  const std::vector<std::string> own = {"sync", "import-listings", "--dry-run", "--package", "p", "--edit",
                                        "E1",   "--dir",           "md"};
  const std::vector<std::string> global = {"--dry-run", "sync", "import-listings", "--package", "p",
                                           "--edit",    "E1",   "--dir",           "md"};
  for (const std::vector<std::string>& args : {own, global}) {
    r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Would import: en-US (title: \"" + title31.substr(0, 27) + "...\")\n" +
                         "Dry run: would import 1 listings\n");
    EXPECT_TRUE(APIRequests().empty());
  }

  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Imported: en-US\nImported 1 listings\n");
  auto reqs = APIRequests();
  // The descriptions have no file: the edit's listings are read once for their current texts.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, "GET " + kEdit + "/listings");
  EXPECT_EQ(reqs[1].Method + " " + reqs[1].Path, "PUT " + kEdit + "/listings/en-US");
  EXPECT_EQ(reqs[1].Body, R"({"title":")" + title31 + R"(","video":"https://youtu.be/x"})" + "\n");

  // The JSON form sends the decoded record, its language included.
  fake.ClearRequests();
  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", "--format", "json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Imported: de-DE\nImported 1 listings\n");
  EXPECT_EQ(APIRequests().at(0).Body, R"({"language":"de-DE","title":"Hallo"})"
                                      "\n");

  // The first failed update ends the command.
  fake.On("PUT", kEdit + "/listings/en-US").Reply(FakeGoogle::GoogleError(403, "denied"));
  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 13) << "the Google error decides";
  EXPECT_EQ(r.err.rfind("Error: failed to update listing for en-US: googleapi: Error 403: denied\n", 0), 0u) << r.err;

  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to read input directory: ", 0), 0u) << r.err;
}

// listing.json as other editors save it: with a byte-order mark it is read, in Latin-1 or
// UTF-16 it is refused before any request, naming the file, rather than sent with U+FFFD.
TEST_F(SyncLegacyCommandsTest, ImportListingsSendsTheJSONFilesTextOnly) {
  Seed(R"("listings":[{"language":"fr-FR","title":"Vieux"}])");
  const std::vector<std::string> args = {"sync", "import-listings", "--package", "p",        "--edit",
                                         "E1",   "--dir",           "md",        "--format", "json"};
  struct Case {
    std::string bytes;
    std::string err;
  } refused[] = {
      {"{\"title\":\"Caf\xE9\"}", "not valid UTF-8 (byte 0xe9 at offset 13); save it as UTF-8"},
      {std::string("\xFF\xFE{\0}\0", 6), "UTF-16 text (not UTF-8); save it as UTF-8"},
  };
  for (const Case& tc : refused) {
    work.Write("md/fr-FR/listing.json", tc.bytes);
    fake.ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: failed to read listing.json for fr-FR: " + work.Join("md/fr-FR/listing.json") + ": " +
                         tc.err + "\n");
    EXPECT_TRUE(APIRequests().empty());
  }

  work.Write("md/fr-FR/listing.json", "\xEF\xBB\xBF{\"title\":\"Caf\xC3\xA9\"}");
  RunResult r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(APIRequests().back().Body, "{\"title\":\"Caf\xC3\xA9\"}\n");
}

TEST_F(SyncLegacyCommandsTest, ImportListingsNamesEachTextFileThatLinksOutOfTheTree) {
  Seed("");
  const std::string secret = work.Write("secret.txt", "not part of the tree");
  work.Mkdir("md/en-US");
  ASSERT_EQ(::symlink(secret.c_str(), work.Join("md/en-US/title.txt").c_str()), 0);

  // The field stays empty as for any file that cannot be read: nothing to import, exit 0.
  RunResult r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string outside = "refusing to follow symlink outside " + work.Join("md") + ": ";
  EXPECT_EQ(r.err, "Warning: skipped md/en-US/title.txt: " + outside + "en-US/title.txt\nImported 0 listings\n");
  EXPECT_TRUE(APIRequests().empty());

  // A locale with a readable text is imported without the refused one, in a dry run too.
  work.Write("md/de-DE/title.txt", "Hallo");
  ASSERT_EQ(::symlink("../../secret.txt", work.Join("md/de-DE/short_description.txt").c_str()), 0);
  work.Write("md/de-DE/video.txt", "https://youtu.be/x");
  for (bool dry : {true, false}) {
    SCOPED_TRACE(dry);
    std::vector<std::string> args = {"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"};
    if (dry) args.push_back("--dry-run");
    r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: skipped md/de-DE/short_description.txt: " + outside + "de-DE/short_description.txt\n" +
                         "Warning: skipped md/en-US/title.txt: " + outside + "en-US/title.txt\n" +
                         (dry ? "Would import: de-DE (title: \"Hallo\")\nDry run: would import 1 listings\n"
                              : "Imported: de-DE\nImported 1 listings\n"));
  }
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u) << "the listings read, then the update";
  EXPECT_EQ(reqs[1].Body, R"({"title":"Hallo","video":"https://youtu.be/x"})"
                          "\n");
}

// A tree shaped like real ones: no title file, a description saved with a byte-order mark, an
// empty file that clears its text; and one saved as Latin-1, which stops the import by name
// before anything is sent.
TEST_F(SyncLegacyCommandsTest, ImportListingsKeepsTheStoresTextWhereAFileIsMissing) {
  Seed(R"("listings":[{"language":"de","title":"Mein","shortDescription":"Alt","fullDescription":"Lang",)"
       R"("video":"https://youtu.be/v"}])");
  work.Write("md/de/short_description.txt", "\xEF\xBB\xBFKurz\n");
  work.Write("md/de/full_description.txt", "");
  RunResult r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit + "/listings", "PUT " + kEdit + "/listings/de"}));
  EXPECT_EQ(APIRequests().at(1).Body, R"({"shortDescription":"Kurz","title":"Mein","video":"https://youtu.be/v"})"
                                      "\n");

  work.Write("md/pt-BR/title.txt", "Cora\xE7\xE3o");
  fake.ClearRequests();
  for (const char* dry : {"--dry-run", "--edit=E1"}) {
    r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", dry});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Error: failed to read pt-BR/title.txt: not valid UTF-8 (byte 0xe7 at offset 4); save the file as "
              "UTF-8\n");
  }
  EXPECT_TRUE(APIRequests().empty());
}

// The store creates no listing without a title: a locale it has none for, without title.txt
// or with an empty one, is refused before any update, in a dry run too. The preview tells a
// title that keeps the store's (no file) from one that clears it (an empty file).
TEST_F(SyncLegacyCommandsTest, ImportListingsRefusesANewLocaleWithoutATitle) {
  Seed(R"("listings":[{"language":"de","title":"Mein"},{"language":"en","title":"Mine"}])");
  work.Write("md/de/short_description.txt", "Kurz");
  work.Write("md/en/title.txt", "");
  work.Write("md/en/short_description.txt", "Short");
  work.Write("md/fr-FR/short_description.txt", "Court");
  for (const auto& [title, how] : {std::pair<const char*, const char*>{nullptr, "missing"}, {"\n", "empty"}}) {
    if (title) work.Write("md/fr-FR/title.txt", title);
    for (const char* dry : {"--dry-run", "--edit=E1"}) {
      SCOPED_TRACE(std::string(how) + dry);
      fake.ClearRequests();
      RunResult r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", dry});
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, std::string("Error: fr-FR has no listing on Google Play, and a new listing needs a title: "
                                   "md/fr-FR/title.txt is ") +
                           how + "\n");
      EXPECT_EQ(Log(), std::vector<std::string>{"GET " + kEdit + "/listings"});
    }
  }

  work.Write("md/fr-FR/title.txt", "Mon app");
  RunResult r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Would import: de (title: (kept))\nWould import: en (title: \"\" (clears))\n"
            "Would import: fr-FR (title: \"Mon app\")\nDry run: would import 3 listings\n");
  fake.ClearRequests();
  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> sent;
  for (const auto& req : fake.RequestsTo("PUT", kEdit + "/listings/")) sent.push_back(req.Path + " " + req.Body);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      kEdit + "/listings/de {\"shortDescription\":\"Kurz\",\"title\":\"Mein\"}\n",
                      kEdit + "/listings/en {\"shortDescription\":\"Short\"}\n",
                      kEdit + "/listings/fr-FR {\"shortDescription\":\"Court\",\"title\":\"Mon app\"}\n",
                  }));
}

// listing.json is sent as it is: one without a title, for a locale the store has no listing
// for, is refused before any update, as a locale without title.txt is.
TEST_F(SyncLegacyCommandsTest, ImportListingsRefusesANewLocaleWhoseListingJSONHasNoTitle) {
  Seed(R"("listings":[{"language":"de","title":"Mein"}])");
  work.Write("md/de/listing.json", R"({"language":"de","shortDescription":"Kurz"})");
  work.Write("md/fr-FR/listing.json", R"({"language":"fr-FR","shortDescription":"Court"})");
  for (const char* dry : {"--dry-run", "--edit=E1"}) {
    SCOPED_TRACE(dry);
    fake.ClearRequests();
    RunResult r =
        Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", "--format", "json", dry});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Error: fr-FR has no listing on Google Play, and a new listing needs a title: md/fr-FR/listing.json "
              "has none\n");
    EXPECT_EQ(Log(), std::vector<std::string>{"GET " + kEdit + "/listings"});
  }
}

// A dry run names the texts besides the title that the import sends empty: an empty file, or
// a text that listing.json lacks; a text without a file keeps the store's and is not named.
TEST_F(SyncLegacyCommandsTest, ImportListingsPreviewNamesTheTextsItClears) {
  Seed(R"("listings":[{"language":"de","title":"Mein","fullDescription":"Lang"},)"
       R"({"language":"en","title":"Mine","shortDescription":"S","fullDescription":"Long"}])");
  work.Write("md/de/title.txt", "Mein");
  work.Write("md/de/short_description.txt", "Kurz");
  work.Write("md/en/title.txt", "Mine");
  work.Write("md/en/short_description.txt", "\n");
  work.Write("md/en/full_description.txt", "");
  RunResult r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Would import: de (title: \"Mein\")\n"
            "Would import: en (title: \"Mine\"; clears shortDescription, fullDescription)\n"
            "Dry run: would import 2 listings\n");

  work.Write("json/en/listing.json", R"({"language":"en","title":"Mine","shortDescription":"S"})");
  r = Run(
      {"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "json", "--format", "json", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Would import: en (title: \"Mine\"; clears fullDescription, video)\nDry run: would import 1 listings\n");
  EXPECT_TRUE(fake.RequestsTo("PUT", kEdit + "/listings/").empty());
}

TEST_F(SyncLegacyCommandsTest, ImportImagesUploadsEachFileAndFailsAfterAFailedOne) {
  Seed("");
  work.Write("secret.png", "not part of the tree");
  work.Write("md/en-US/images/phoneScreenshots/01.png", png("png-1"));
  work.Write("md/en-US/images/phoneScreenshots/03.PNG", png("png-3"));
  ASSERT_EQ(::symlink(work.Join("secret.png").c_str(), work.Join("md/en-US/images/phoneScreenshots/02.png").c_str()),
            0);

  RunResult r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Would upload: md/en-US/images/phoneScreenshots/01.png -> en-US/phoneScreenshots\n"
            "Would upload: md/en-US/images/phoneScreenshots/02.png -> en-US/phoneScreenshots\n"
            "Would upload: md/en-US/images/phoneScreenshots/03.PNG -> en-US/phoneScreenshots\n"
            "Dry run: would upload 3 images\n");
  EXPECT_TRUE(APIRequests().empty());

  r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Uploaded: 01.png -> en-US/phoneScreenshots\n"
                        "Warning: failed to upload md/en-US/images/phoneScreenshots/02.png: failed to open image file: "
                        "refusing to follow symlink outside ",
                        0),
            0u)
      << r.err;
  const std::string tail =
      "Uploaded: 03.PNG -> en-US/phoneScreenshots\n"
      "Uploaded 2 images\n"
      "Error: 1 of 3 image uploads failed\n";
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.Path, "/upload" + kEdit + "/listings/en-US/phoneScreenshots");
    EXPECT_NE(req.Body.find("\r\nContent-Type: image/png\r\n"), std::string::npos) << req.Body;
  }
  EXPECT_NE(reqs[0].Body.find("png-1"), std::string::npos);
  EXPECT_NE(reqs[1].Body.find("png-3"), std::string::npos);
}

// The imports stop at the first 404 through an edit that is gone, after asking for it once:
// nothing more is sent. While the edit is there, the images after a failed one still go.
TEST_F(SyncLegacyCommandsTest, ImportsStopOnAGoneEdit) {
  const std::string gone =
      "Error: edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan\n";
  Seed(R"("listings":[{"language":"en-US","title":"T"},{"language":"fr-FR","title":"T"}])");
  work.Write("md/en-US/images/phoneScreenshots/01.png", png("png-1"));
  work.Write("md/en-US/images/phoneScreenshots/02.png", png("png-2"));
  work.Write("md/fr-FR/images/phoneScreenshots/01.png", png("png-3"));
  work.Write("md/en-US/title.txt", "A");
  work.Write("md/fr-FR/title.txt", "B");
  fake.OnPrefix("POST", "/upload" + kEdit + "/listings").Reply(FakeGoogle::GoogleError(404, "Not found"));
  fake.OnPrefix("PUT", kEdit + "/listings").Reply(FakeGoogle::GoogleError(404, "Not found"));
  auto& get = fake.On("GET", kEdit).Reply(FakeGoogle::GoogleError(404, "Not found"));

  RunResult r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, gone);
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST /upload" + kEdit + "/listings/en-US/phoneScreenshots",
                                             "GET " + kEdit}));

  fake.ClearRequests();
  r = Run({"sync", "import-listings", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, gone);
  EXPECT_EQ(Log(), (std::vector<std::string>{"GET " + kEdit + "/listings", "PUT " + kEdit + "/listings/en-US",
                                             "GET " + kEdit}));

  get.Reply(FakeGoogle::JSON(R"({"id":"E1"})"));
  fake.ClearRequests();
  r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(fake.RequestsTo("POST", "/upload").size(), 3u);
  EXPECT_TRUE(textx::HasSuffix(r.err, "Error: 3 of 3 image uploads failed\n")) << r.err;
}

// The graphics Play takes as JPEG are found under those names as by the sync plan; two files
// for one graphic stop the command before anything is sent.
TEST_F(SyncLegacyCommandsTest, ImportImagesTakesJPEGGraphics) {
  Seed("");
  work.Write("md/en-US/images/featureGraphic.jpg", jpeg("feature"));
  work.Write("md/en-US/images/promoGraphic.JPEG", jpeg("promo"));
  work.Write("md/en-US/images/tvBanner.jpeg", jpeg("banner"));
  work.Write("md/en-US/images/icon.jpg", png("not the icon"));
  // The store takes the icon as PNG only: refused before anything is sent.
  RunResult r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: en-US/images/icon.jpg: the icon must be a PNG image named icon.png\n");
  EXPECT_TRUE(APIRequests().empty());
  ASSERT_EQ(::unlink(work.Join("md/en-US/images/icon.jpg").c_str()), 0);

  r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Would upload: md/en-US/images/featureGraphic.jpg -> en-US/featureGraphic\n"
            "Would upload: md/en-US/images/promoGraphic.JPEG -> en-US/promoGraphic\n"
            "Would upload: md/en-US/images/tvBanner.jpeg -> en-US/tvBanner\n"
            "Dry run: would upload 3 images\n");

  r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Uploaded: featureGraphic.jpg -> en-US/featureGraphic\n"
            "Uploaded: promoGraphic.JPEG -> en-US/promoGraphic\n"
            "Uploaded: tvBanner.jpeg -> en-US/tvBanner\n"
            "Uploaded 3 images\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Path, "/upload" + kEdit + "/listings/en-US/featureGraphic");
  EXPECT_NE(reqs[0].Body.find("feature"), std::string::npos);

  work.Write("md/de-DE/images/phoneScreenshots/01.png", png("shot"));
  work.Write("md/fr-FR/images/featureGraphic.png", png("other"));
  work.Write("md/fr-FR/images/featureGraphic.jpg", jpeg("one"));
  fake.ClearRequests();
  r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: two featureGraphic images in fr-FR: \"fr-FR/images/featureGraphic.jpg\" and "
            "\"fr-FR/images/featureGraphic.png\"; keep one\n");
  EXPECT_TRUE(APIRequests().empty());
}

// Every file is judged by its bytes before the first upload, in a dry run too: an error page
// saved under an image name, an empty file, or a JPEG named icon.png stops the import with
// nothing sent; bytes of another image format than the name says go as what they are.
TEST_F(SyncLegacyCommandsTest, ImportImagesJudgesEachFileByItsBytes) {
  Seed("");
  struct Case {
    const char* file;  // below md/en-US/images/
    std::string bytes;
    const char* want;
  } cases[] = {
      {"phoneScreenshots/02.png", "<html>Error 404</html>",
       "Error: md/en-US/images/phoneScreenshots/02.png is not an image: its bytes carry no PNG, JPEG, WebP or GIF "
       "signature\n"},
      {"featureGraphic.png", "",
       "Error: md/en-US/images/featureGraphic.png is not an image: its bytes carry no PNG, JPEG, WebP or GIF "
       "signature\n"},
      {"icon.png", jpeg("icon"), "Error: md/en-US/images/icon.png: Google Play takes the icon as a PNG image only\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.file);
    testsupport::TempDir tree("vantor-import");
    tree.Write("en-US/images/phoneScreenshots/01.png", png("one"));
    tree.Write(std::string("en-US/images/") + tc.file, tc.bytes);
    ASSERT_EQ(::symlink(tree.Path().c_str(), work.Join("md").c_str()), 0);
    for (bool dry_run : {true, false}) {
      std::vector<std::string> args = {"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"};
      if (dry_run) args.push_back("--dry-run");
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, tc.want);
    }
    EXPECT_TRUE(APIRequests().empty());
    ASSERT_EQ(::unlink(work.Join("md").c_str()), 0);
  }

  work.Write("md/en-US/images/phoneScreenshots/01.png", jpeg("shot"));
  RunResult r = Run({"sync", "import-images", "--package", "p", "--edit", "E1", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].Body.find("\r\nContent-Type: image/jpeg\r\n"), std::string::npos) << reqs[0].Body;
}

TEST_F(SyncLegacyCommandsTest, ExportImagesRecordsMetadataAndReportsFailedLists) {
  Seed(R"("listings":[{"language":"en-US","title":"T"},{"language":"de-DE","title":"T"}],)"
       R"("images":{"en-US":{"phoneScreenshots":[{"content":"a"},{"content":"b"}],"icon":[{"content":"i"}]}})");
  RunResult r = Run({"sync", "export-images", "--package", "p", "--edit", "E1", "--dir", "md", "--locale", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Exported metadata for 1 icon images in en-US\n"
            "Exported metadata for 2 phoneScreenshots images in en-US\n"
            "Exported metadata for 3 images to md\n"
            "Note: Image files must be downloaded manually from the Play Console\n");
  EXPECT_NE(work.Read("md/en-US/images/icon_meta.json").find("\"sha256\""), std::string::npos);
  EXPECT_NE(work.Read("md/en-US/images/phoneScreenshots/phoneScreenshots_meta.json").find("\"url\""),
            std::string::npos);
  EXPECT_EQ(APIRequests().size(), 10u) << "edits.get and the nine types of en-US";

  fake.On("GET", kTemp + "/listings/de-DE/tvBanner").Reply(FakeGoogle::GoogleError(404, "gone"));
  fake.ClearRequests();
  r = Run({"sync", "export-images", "--package", "p", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Warning: failed to list tvBanner images in de-DE: "), std::string::npos) << r.err;
  const std::string tail =
      "Note: Used temporary edit (deleted automatically)\n"
      "Exported metadata for 3 images to md\n"
      "Note: Image files must be downloaded manually from the Play Console\n"
      "Error: failed to export metadata for 1 image type(s)\n";
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
  EXPECT_EQ(Log().back(), "DELETE " + kTemp);
}

TEST_F(SyncLegacyCommandsTest, ExportsRefuseRemoteLocalesThatAreNotPlainNames) {
  // Each would write into nested directories, into --dir itself or next to it; the others
  // would make a directory whose name is not the one printed, or break the printed line.
  for (const std::string bad : {"a/b", ".", "..", "en\nUS", " en-US", "en-US\t", "en\x1b]0;x\x07", "en\xc2\x9b"}) {
    Seed(R"("listings":[{"language":"en-US","title":"T"},{"language":)" + jsonx::Quote(bad) +
         R"(,"title":"X"}],"images":{"en-US":{"icon":[{"content":"i"}]}})");
    const std::vector<std::vector<std::string>> commands = {
        {"sync", "export-listings", "--package", "p", "--dir", "out/md"},
        {"sync", "export-listings", "--package", "p", "--dir", "out/md", "--format", "json"},
        {"sync", "export-images", "--package", "p", "--dir", "out/md"},
    };
    for (const std::vector<std::string>& args : commands) {
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << args[1] << " " << bad;
      EXPECT_NE(r.err.find("Error: refusing remote locale " + textx::Quote(bad) + ": not a plain directory name\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(::access(work.Join("out").c_str(), F_OK), -1) << args[1] << " " << bad << ": nothing is written";
    }
  }
}

TEST_F(SyncLegacyCommandsTest, DiffListingsPrintsTheThreeGroups) {
  Seed(R"("listings":[{"language":"en-US","title":"Old title that is long","shortDescription":"s"},)"
       R"({"language":"fr-FR","title":"Bonjour"}])");
  work.Write("md/en-US/title.txt", "New\n");
  work.Write("md/en-US/short_description.txt", "other");
  work.Mkdir("md/it-IT");
  RunResult r = Run({"sync", "diff-listings", "--package", "p", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "- fr-FR (only in remote)\n"
            "+ it-IT (only in local)\n"
            "~ en-US: title: \"Old title that is...\" -> \"New\", short_description changed\n");
  EXPECT_EQ(r.err, "\nNote: Used temporary edit (deleted automatically)\n");

  work.Write("same/en-US/title.txt", "Old title that is long");
  work.Write("same/en-US/short_description.txt", "s");
  work.Write("same/fr-FR/title.txt", "Bonjour");
  r = Run({"sync", "diff-listings", "--package", "p", "--dir", "same", "--edit", "E1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No differences found\n");
  EXPECT_EQ(r.err, "");

  // A listing.json that cannot be decoded is a failure, not a locale only on Play.
  work.Write("json/fr-FR/listing.json", "{broken");
  r = Run({"sync", "diff-listings", "--package", "p", "--dir", "json", "--edit", "E1", "--format", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to parse listing.json for fr-FR: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

// A text without a file is no difference (import-listings leaves it as the store holds it);
// an empty file is.
TEST_F(SyncLegacyCommandsTest, DiffListingsShowsWhatImportListingsWouldChange) {
  Seed(R"("listings":[{"language":"de","title":"Titel","shortDescription":"k","video":"https://v"}])");
  work.Write("md/de/short_description.txt", "k");
  RunResult r = Run({"sync", "diff-listings", "--package", "p", "--dir", "md", "--edit", "E1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "No differences found\n");

  work.Write("md/de/title.txt", "");
  r = Run({"sync", "diff-listings", "--package", "p", "--dir", "md", "--edit", "E1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "~ de: title: \"Titel\" -> \"\"\n");
}

}  // namespace
}  // namespace vantor::cli::sync
