#include "internal/cli/metadata/metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::metadata {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kInsert = "POST " + kApps + "p/edits";
const std::string kEdit1 = kApps + "p/edits/edit-1";

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

mode_t permOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class MetadataTest : public leaf::PlayCommandTest {
 protected:
  void Seed(const std::string& listings) {
    ASSERT_FALSE(play.Seed(R"({"apps":{"p":{"listings":)" + listings + "}}}")) << listings;
  }

  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  // The committed listings of p as compact JSON.
  std::string Committed() const { return jsonx::Marshal(play.State().Get("apps").Get("p").Get("listings")); }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"metadata"};
  testsupport::ScopedCwd cwd{work.Path()};
};

TEST_F(MetadataTest, PullDeletesItsEditThenWritesEveryText) {
  Seed(R"([{"language":"en-US","title":" My App\n","shortDescription":"","fullDescription":"Full"},
           {"language":"de-DE","title":"Mein","video":"https://youtu.be/x"}])");
  work.Write("md/en-US/video_url.txt", "https://youtu.be/removed-on-play");
  RunResult r = Run({"metadata", "pull", "--package", "p", "--dir", "md"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"dir":"md","package":"p","status":"pulled"})"
                   "\n");
  EXPECT_EQ(r.err, "Pulled 2 locales to md\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{kInsert, "GET " + kEdit1 + "/listings", "DELETE " + kEdit1}));
  EXPECT_EQ(work.Read("md/en-US/title.txt"), " My App\n");
  EXPECT_EQ(work.Read("md/en-US/short_description.txt"), "");
  EXPECT_EQ(work.Read("md/en-US/full_description.txt"), "Full");
  EXPECT_FALSE(exists(work.Join("md/en-US/video_url.txt"))) << "a stale video file is removed";
  EXPECT_EQ(work.Read("md/de-DE/video_url.txt"), "https://youtu.be/x");
  EXPECT_EQ(work.Read("md/de-DE/full_description.txt"), "");
  EXPECT_EQ(permOf(work.Join("md/de-DE")), 0755u);
  EXPECT_EQ(permOf(work.Join("md/de-DE/title.txt")), 0644u);

  // A locale filter that names nothing on Play writes nothing and succeeds.
  // The directory is used and printed trimmed.
  r = Run({"metadata", "pull", "--package", "p", "--dir", " fr\t", "--locales", " fr-FR ,"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Pulled 0 locales to fr\n");
  EXPECT_TRUE(exists(work.Join("fr")));
  EXPECT_FALSE(exists(work.Join("fr/en-US")));
}

TEST_F(MetadataTest, PullRefusesRemoteLocalesThatAreNotPlainNames) {
  for (const std::string bad : {"a/b", ".", "..", "a\\b", "en\nUS", " en-US", "en\x1b[2J"}) {
    Seed(R"([{"language":"en-US","title":"T"},{"language":)" + jsonx::Quote(bad) + R"(,"title":"X"}])");
    RunResult r = Run({"metadata", "pull", "--package", "p", "--dir", "out/md"});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_EQ(r.err, "Error: refusing remote locale " + textx::Quote(bad) + ": not a plain directory name\n");
    EXPECT_FALSE(exists(work.Join("out"))) << bad << ": nothing is written";
  }
  // A locale left out by --locales is not looked at.
  RunResult r = Run({"metadata", "pull", "--package", "p", "--dir", "out/md", "--locales", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(work.Read("out/md/en-US/title.txt"), "T");
}

TEST_F(MetadataTest, PullFailures) {
  Seed("[]");
  RunResult r = Run({"metadata", "pull", "--package", "p", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: no listings found for package p\n");
  EXPECT_FALSE(exists(work.Join("md")));
  EXPECT_EQ(play.Edits().back().Status, "deleted");

  // A failed list keeps the edit for inspection and writes nothing.
  fake.On("GET", kApps + "p/edits/edit-2/listings").Reply(FakeGoogle::GoogleError(403, "denied"));
  fake.ClearRequests();
  r = Run({"metadata", "pull", "--package", "p", "--dir", "md"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err.rfind("Error: failed to list listings: ", 0), 0u) << r.err;
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_EQ(play.Edits().back().Status, "open");

  r = Run({"metadata", "pull", "--package", "p", "--dir", " "});
  EXPECT_EQ(r.err, "Error: --dir is required\n");
}

TEST_F(MetadataTest, PushSendsTrimmedTextsInOneCommittedEdit) {
  Seed(R"([{"language":"de-DE"},{"language":"en-US","title":"Old"}])");
  work.Write("md/en-US/title.txt", "My App\n");
  work.Write("md/en-US/short_description.txt", "");
  work.Write("md/en-US/full_description.txt", "  Full text  ");
  work.Write("md/de-DE/video_url.txt", " https://youtu.be/x\n");
  work.Mkdir("md/fr-FR");  // none of the four files: no listing
  work.Write("md/notes.txt", "not a locale");

  RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"dir":"md","dryRun":false,"package":"p","status":"pushed"})"
                   "\n");
  EXPECT_EQ(r.err, "Pushed 2 locales\n");
  // Some texts have no file: the edit's listings are read once, to send their current values.
  EXPECT_EQ(Log(),
            (std::vector<std::string>{kInsert, "GET " + kEdit1 + "/listings", "PUT " + kEdit1 + "/listings/de-DE",
                                      "PUT " + kEdit1 + "/listings/en-US", "POST " + kEdit1 + ":commit"}));
  auto reqs = APIRequests();
  EXPECT_EQ(reqs[2].Body, R"({"video":"https://youtu.be/x"})"
                          "\n");
  EXPECT_EQ(reqs[3].Body, R"({"fullDescription":"Full text","title":"My App"})"
                          "\n");
  EXPECT_EQ(Committed(), R"([{"language":"de-DE","video":"https://youtu.be/x"},)"
                         R"({"language":"en-US","fullDescription":"Full text","title":"My App"}])");

  // Pull then push sends the texts back byte for byte.
  ASSERT_EQ(Run({"metadata", "pull", "--package", "p", "--dir", "again"}).code, 0);
  const std::string before = Committed();
  fake.ClearRequests();
  ASSERT_EQ(Run({"metadata", "push", "--package", "p", "--dir", "again", "--confirm", "--locales", "en-US"}).code, 0);
  EXPECT_EQ(Committed(), before);
  EXPECT_EQ(APIRequests().at(2).Body, reqs[3].Body);
}

// A tree shaped like real ones: no title file (the app's name comes from elsewhere), no video
// file, a title saved with a byte-order mark. What has no file keeps the store's text; an empty
// file clears its text.
TEST_F(MetadataTest, PushKeepsTheStoresTextWhereAFileIsMissing) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  Seed(R"([{"language":"de","title":"Mein","shortDescription":"Alt","fullDescription":"Lang",)"
       R"("video":"https://youtu.be/v"}])");
  work.Write("md/de/short_description.txt", "Kurz\n");
  work.Write("md/de/full_description.txt", "");
  work.Write("md/iw-IL/title.txt", "\xEF\xBB\xBF" + hebrew + "\r\n");

  RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log(), (std::vector<std::string>{kInsert, "GET " + kEdit1 + "/listings", "PUT " + kEdit1 + "/listings/de",
                                             "PUT " + kEdit1 + "/listings/iw-IL", "POST " + kEdit1 + ":commit"}));
  EXPECT_EQ(Committed(), R"([{"language":"de","shortDescription":"Kurz","title":"Mein","video":"https://youtu.be/v"},)"
                         R"({"language":"iw-IL","title":")" +
                             hebrew + R"("}])");

  // Every locale with all four files: nothing to read first.
  for (const char* file : {"title.txt", "full_description.txt", "video_url.txt"})
    work.Write(std::string("md/de/") + file, "x");
  fake.ClearRequests();
  r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm", "--locales", "de"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Log().size(), 3u) << "insert, update, commit";
}

// The store creates no listing without a title: a locale it has none for, without title.txt
// or with an empty one, is refused after the edit's listings are read and before any update.
// The preview tells a text that keeps the store's (no file) from one that clears it.
TEST_F(MetadataTest, PushRefusesANewLocaleWithoutATitleAndPreviewsWhatIsKept) {
  Seed(R"([{"language":"de","title":"Mein","shortDescription":"Alt","fullDescription":"Lang"}])");
  work.Write("md/de/short_description.txt", "Kurz");
  work.Write("md/de/full_description.txt", "");
  work.Write("md/fr-FR/short_description.txt", "Court");
  const std::string before = Committed();
  for (const auto& [title, how] : {std::pair<const char*, const char*>{nullptr, "missing"}, {"", "empty"}}) {
    SCOPED_TRACE(how);
    if (title) work.Write("md/fr-FR/title.txt", title);
    fake.ClearRequests();
    RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, std::string("Error: fr-FR has no listing on Google Play, and a new listing needs a title: "
                                 "md/fr-FR/title.txt is ") +
                         how + "\n");
    EXPECT_EQ(Log(),
              (std::vector<std::string>{kInsert, "GET " + kApps + "p/edits/" + play.Edits().back().Id + "/listings"}));
    EXPECT_EQ(play.Edits().back().Status, "open");
    EXPECT_EQ(Committed(), before);
  }

  // A dry run reads nothing from the store: it names the locale whose title it cannot check
  // and does not report it pushed.
  RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--dry-run", "--locales", "de"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "[DRY RUN] Listings already on Play are not checked; a locale new to Play needs a title, so the real run "
            "may refuse: de\n"
            "[DRY RUN] Would update de: title=(kept), short_description=\"Kurz\", full_description=\"\" (clears)\n"
            "[DRY RUN] Would push 1 locales (no changes made)\n");
  EXPECT_EQ(r.out, R"({"dir":"md","dryRun":true,"package":"p","status":"dry-run"})"
                   "\n");

  work.Write("md/fr-FR/title.txt", "Mon app");
  r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Committed(), R"([{"language":"de","shortDescription":"Kurz","title":"Mein"},)"
                         R"({"language":"fr-FR","shortDescription":"Court","title":"Mon app"}])");
}

// A text saved as Latin-1 is named and nothing is sent; validate reports it as an error. A
// byte-order mark is no character.
TEST_F(MetadataTest, TextsThatAreNotUTF8AreRefused) {
  Seed(R"([{"language":"pt-BR","title":"Old"}])");
  work.Write("md/pt-BR/title.txt", "\xEF\xBB\xBF" + std::string(30, 't'));
  work.Write("md/pt-BR/full_description.txt", "Descri\xE7\xE3o");
  work.Write("md/pt-BR/video_url.txt", "https://youtu.be/\xE7");
  for (bool dry : {false, true}) {
    RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md", dry ? "--dry-run" : "--confirm"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Error: failed to read full_description.txt for pt-BR: not valid UTF-8 (byte 0xe7 at offset 6); save "
              "the file as UTF-8\n");
    EXPECT_TRUE(APIRequests().empty());
  }

  RunResult r = Run({"metadata", "validate", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, R"({"dir":"md","locales":1,"errors":[)"
                   R"({"locale":"pt-BR","field":"full_description","message":"full_description.txt is not valid UTF-8 )"
                   R"((byte 0xe7 at offset 6); save the file as UTF-8"},)"
                   R"({"locale":"pt-BR","field":"video","message":"video_url.txt is not valid UTF-8 )"
                   R"((byte 0xe7 at offset 17); save the file as UTF-8"}],"errorCount":2,"valid":false})"
                   "\n");
}

TEST_F(MetadataTest, PushPreviewAndRefusals) {
  Seed(R"([{"language":"de-DE"},{"language":"en-US"},{"language":"fr-FR"}])");
  const std::string forty(40, 's');
  const std::string forty_one(41, 'f');
  work.Write("md/en-US/title.txt", "A \"quoted\" title that is quite long");
  work.Write("md/en-US/short_description.txt", forty);
  work.Write("md/en-US/full_description.txt", forty_one);

  // --confirm is asked for before the configuration is read: a broken one is not noticed.
  env.env.Set("VANTOR_CONFIG_PATH", work.Write("broken.json", "{"));
  RunResult r = Run({"metadata", "push", "--package", "p", "--dir", "md"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --confirm is required (or use --dry-run to preview)\n");
  EXPECT_NE(Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"}).err,
            "Error: --confirm is required (or use --dry-run to preview)\n");
  env.env.Unset("VANTOR_CONFIG_PATH");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"metadata", "push", "--package", "p", "--dir", "md", "--dry-run"},
        std::vector<std::string>{"--dry-run", "metadata", "push", "--package", "p", "--dir", " md "}}) {
    r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"dir":"md","dryRun":true,"package":"p","status":"pushed"})"
                     "\n");
    EXPECT_EQ(r.err,
              "[DRY RUN] Would update en-US: title=\"A \\\"quoted\\\" title that is quite long\", "
              "short_description=\"" +
                  forty + "\", full_description=\"" + std::string(37, 'f') +
                  "...\"\n[DRY RUN] Would push 1 locales (no changes made)\n");
    EXPECT_TRUE(APIRequests().empty());
  }

  // The second of three updates fails: nothing is committed.
  for (const char* locale : {"de-DE", "fr-FR"}) work.Write(std::string("md/") + locale + "/title.txt", locale);
  fake.On("PUT", kEdit1 + "/listings/en-US").Reply(FakeGoogle::GoogleError(400, "bad listing"));
  r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--confirm"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.err.rfind("Error: failed to update listing for en-US: ", 0), 0u) << r.err;
  EXPECT_EQ(Log().size(), 4u) << "insert, the listings read, de-DE, en-US";
  EXPECT_EQ(play.Edits().back().Status, "open");
  EXPECT_EQ(Committed(), R"([{"language":"de-DE"},{"language":"en-US"},{"language":"fr-FR"}])");

  // A file reached through a link that leaves the directory is not read.
  work.Write("secret.txt", "private");
  ::unlink(work.Join("md/de-DE/title.txt").c_str());
  ASSERT_EQ(::symlink(work.Join("secret.txt").c_str(), work.Join("md/de-DE/title.txt").c_str()), 0);
  r = Run({"metadata", "push", "--package", "p", "--dir", "md", "--dry-run"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: failed to read title.txt for de-DE: refusing to follow symlink outside " + work.Join("md") +
                       ": de-DE/title.txt\n");

  work.Mkdir("empty/en-US");
  r = Run({"metadata", "push", "--package", "p", "--dir", "empty", "--dry-run"});
  EXPECT_EQ(r.err, "Error: no metadata files found in empty\n");
}

TEST_F(MetadataTest, ValidateCountsCharactersAfterTrimming) {
  const std::string three_byte = "\xE2\x82\xAC";  // one character, three bytes
  std::string thirty_wide;
  for (int i = 0; i < 30; ++i) thirty_wide += three_byte;
  work.Write("ok/en-US/title.txt", std::string(30, 't') + "\n");
  work.Write("ok/de-DE/title.txt", thirty_wide);
  work.Write("ok/fr-FR/video_url.txt", std::string(500, 'v'));
  work.Mkdir("ok/it-IT");
  RunResult r = Run({"metadata", "validate", "--dir", " ok "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"dir":"ok","locales":4,"errorCount":0,"valid":true})"
                   "\n");

  work.Write("bad/en-US/title.txt", std::string(31, 't'));
  work.Write("bad/en-US/full_description.txt", std::string(4001, 'f'));
  work.Mkdir("bad/en-US/short_description.txt");
  r = Run({"metadata", "validate", "--dir", "bad"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind(R"({"dir":"bad","locales":1,"errors":[)"
                        R"x({"locale":"en-US","field":"title","message":"title exceeds 30 characters (31/30)",)x"
                        R"("length":31,"limit":30},)"
                        R"({"locale":"en-US","field":"short_description","message":"failed to read )"
                        R"(short_description.txt: )",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(R"({"locale":"en-US","field":"full_description","message":"full_description exceeds 4000 )"
                       R"x(characters (4001/4000)","length":4001,"limit":4000}],"errorCount":3,"valid":false})x"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "Error: metadata validation failed: 3 error(s) found\n");

  work.Write("none/file.txt", "x");
  r = Run({"metadata", "validate", "--dir", "none"});
  EXPECT_EQ(r.err, "Error: no locale directories found in none\n");
  r = Run({"metadata", "validate", "--dir", ""});
  EXPECT_EQ(r.err, "Error: --dir is required\n");
}

}  // namespace
}  // namespace vantor::cli::metadata
