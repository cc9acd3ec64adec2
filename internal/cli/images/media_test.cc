// The media plan, pull and sync: the comparison and the scan on their own, then the three
// commands against the stateful fake Play model, which also serves the image URLs.
#include "internal/cli/images/media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/ctx/context.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_play.h"
#include "testsupport/interrupt.h"
#include "testsupport/scoped.h"

namespace vantor::cli::images {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

std::string sha256(std::string_view data) { return hashx::Sum256Hex(data); }
// Bytes the image checks take as PNG, one set for every tag.
std::string png(std::string_view tag) { return testsupport::PNGTagged(tag); }
std::string sha1(std::string_view data) { return hashx::SHA1::HexOf(data); }

localAsset local(const std::string& path, std::string_view content) {
  return {"en-US", "icon", path, sha256(content), sha1(content), path};
}

// Each planned asset as "<action> <localPath> <remoteId>".
std::vector<std::string> actions(const std::vector<mediaPlanAsset>& assets) {
  std::vector<std::string> out;
  for (const mediaPlanAsset& a : assets) out.push_back(a.Action + " " + a.LocalPath + " " + a.RemoteId);
  return out;
}

TEST(MediaCompare, MatchesByDigestOfTheSameKind) {
  struct Case {
    std::string name;
    std::vector<localAsset> local;
    std::vector<remoteImage> remote;
    std::vector<std::string> want;
    mediaPlanSummary counts;
  } cases[] = {
      {"keep, upload and remote-only",
       {local("a", "A"), local("b", "B")},
       {{"r1", "", sha256("A"), "u1"}, {"r2", "", sha256("Z"), "u2"}},
       {"keep a r1", "upload b ", "remote-only  r2"},
       {0, 1, 1, 1, 0}},
      // An image that reports only a SHA-1 is matched by the local file's SHA-1.
      {"sha1 only",
       {local("a", "A")},
       {{"r1", sha1("A"), "", "u1"}, {"r2", sha1("Z"), "", "u2"}},
       {"keep a r1", "remote-only  r2"},
       {0, 1, 0, 1, 0}},
      // A SHA-1 is never compared with a SHA-256, even when the texts happen to be equal.
      {"kinds kept apart",
       {local("a", "A")},
       {{"r1", sha256("A"), " ", "u1"}},
       {"upload a ", "remote-only  r1"},
       {0, 0, 1, 1, 0}},
      // Keys are trimmed; the later of two images with one key is matched; twins all keep.
      {"duplicates",
       {local("a", "A"), local("b", "A")},
       {{"r1", "", " " + sha256("A") + " ", "u1"}, {"r2", "", sha256("A"), "u2"}, {"r3", "", "", "u3"}},
       {"keep a r2", "keep b r2"},
       {0, 2, 0, 0, 0}},
  };
  for (const Case& tc : cases) {
    mediaPlanSummary summary;
    EXPECT_EQ(actions(compareMediaAssets("icon", tc.local, tc.remote, &summary)), tc.want) << tc.name;
    EXPECT_EQ(summary.Keep, tc.counts.Keep) << tc.name;
    EXPECT_EQ(summary.Upload, tc.counts.Upload) << tc.name;
    EXPECT_EQ(summary.RemoteOnly, tc.counts.RemoteOnly) << tc.name;
  }
}

TEST(MediaCompare, ExtensionOfARemoteImage) {
  struct Case {
    std::string url, ext;
  } cases[] = {
      {"https://h/a/b.jpg?x=1", ".jpg"},
      {"https://h/a.b/img", ".png"},
      {"https://h/img?name=x.webp", ".webp"},
      {"http://h/x.PNG#f", ".PNG"},
      {"not a url %zz/a.gif", ".gif"},
      {"", ".png"},
      // Only a plain extension, judged after percent-decoding, names the file.
      {"https://h/03.%2Fq", ".png"},
      {"https://h/a.j%70g", ".jpg"},
      {"https://h/a.j%20pg", ".png"},
      {"https://h/a.%2E%2E", ".png"},
      {"https://h/x?n=a.%2Fq", ".png"},
      {"not a url %zz/a.%2F", ".png"},
  };
  for (const Case& tc : cases) EXPECT_EQ(extFromRemote(tc.url), tc.ext) << tc.url;
}

class MediaScanTest : public ::testing::Test {
 protected:
  // The scan as "<locale>/<type>: <path>..." lines.
  std::string Scan(const std::string& dir, const std::string& locale = "") {
    auto scanned = scanLocalMedia(ctx::Context::Background(), dir, locale);
    if (!scanned.ok()) return "error: " + scanned.error().Message();
    std::string out;
    for (const auto& [name, types] : *scanned) {
      for (const auto& [type, assets] : types) {
        out += name + "/" + type + ":";
        for (const localAsset& a : assets) out += " " + a.Path;
        out += "\n";
      }
    }
    return out;
  }

  testsupport::TempDir dir{"vantor-media"};
};

TEST_F(MediaScanTest, TakesTheLayoutAndNothingElse) {
  dir.Write("m/en-US/images/phoneScreenshots/b.JPG", preflight::fixtures::JPEG(2, 2));
  dir.Write("m/en-US/images/phoneScreenshots/a.png", png("a"));
  dir.Write("m/en-US/images/phoneScreenshots/notes.txt", "n");
  dir.Mkdir("m/en-US/images/phoneScreenshots/sub");
  dir.Write("m/en-US/images/icon.png", png("i"));
  dir.Write("m/en-US/images/icon.gif", "I");
  dir.Write("m/en-US/images/feature.png", "f");
  dir.Write("m/en-US/title.txt", "t");
  dir.Mkdir("m/de-DE");                                           // no images: no assets, no error
  dir.Mkdir("m/fr-FR/images");                                    // empty: left out
  dir.Write("m/README.md", "r");                                  // not a locale
  ASSERT_EQ(::symlink("en-US", dir.Join("m/xx-XX").c_str()), 0);  // a linked locale is skipped

  testsupport::ScopedCwd cwd(dir.Path());
  EXPECT_EQ(Scan("./m"),
            "en-US/icon: m/en-US/images/icon.png\n"
            "en-US/phoneScreenshots: m/en-US/images/phoneScreenshots/a.png m/en-US/images/phoneScreenshots/b.JPG\n");
  EXPECT_EQ(Scan("./m", "en-us"), "");
  EXPECT_EQ(Scan("./m", "en-US"), Scan("m"));
  auto scanned = scanLocalMedia(ctx::Context::Background(), "m", "");
  ASSERT_TRUE(scanned.ok());
  const localAsset& icon = scanned->at("en-US").at("icon").at(0);
  EXPECT_EQ(icon.SHA256, sha256(png("i")));
  EXPECT_EQ(icon.SHA1, sha1(png("i")));
  EXPECT_EQ(icon.FileName, "icon.png");

  dir.Mkdir("m/en-US/images/screenshots");
  EXPECT_EQ(Scan("m"),
            "error: unknown screenshot type \"screenshots\" in m/en-US; valid types: phoneScreenshots, "
            "sevenInchScreenshots, tenInchScreenshots, tvScreenshots, wearScreenshots");

  EXPECT_EQ(Scan("missing"), "error: media directory not found: stat missing: no such file or directory");
  EXPECT_EQ(Scan("m/README.md"), "error: media path is not a directory: m/README.md");
}

// The graphics Play takes as JPEG are found as the sync plan finds them, each under any letter
// case of its extension; an icon that is not PNG, and two files for one graphic, are refused
// rather than uploaded.
TEST_F(MediaScanTest, TakesJPEGGraphicsAsTheSyncPlanDoes) {
  dir.Write("m/en-US/images/featureGraphic.jpg", preflight::fixtures::JPEG(2, 2));
  dir.Write("m/en-US/images/promoGraphic.JPEG", preflight::fixtures::JPEG(2, 3));
  dir.Write("m/en-US/images/tvBanner.jpeg", preflight::fixtures::JPEG(3, 2));
  dir.Write("m/en-US/images/icon.PNG", png("i"));
  testsupport::ScopedCwd cwd(dir.Path());
  EXPECT_EQ(Scan("m"),
            "en-US/featureGraphic: m/en-US/images/featureGraphic.jpg\n"
            "en-US/icon: m/en-US/images/icon.PNG\n"
            "en-US/promoGraphic: m/en-US/images/promoGraphic.JPEG\n"
            "en-US/tvBanner: m/en-US/images/tvBanner.jpeg\n");

  dir.Write("m/en-US/images/icon.jpg", "not the icon");
  EXPECT_EQ(Scan("m"), "error: m/en-US/images/icon.jpg: the icon must be a PNG image named icon.png");
  ASSERT_EQ(::unlink(dir.Join("m/en-US/images/icon.jpg").c_str()), 0);

  dir.Write("m/en-US/images/featureGraphic.png", "F");
  EXPECT_EQ(Scan("m"),
            "error: two featureGraphic images in en-US: \"m/en-US/images/featureGraphic.jpg\" and "
            "\"m/en-US/images/featureGraphic.png\"; keep one");
}

TEST_F(MediaScanTest, FollowsLinksOnlyInsideTheDirectory) {
  dir.Write("m/en-US/images/phoneScreenshots/01.png", png("one"));
  dir.Write("m/shared/banner.png", png("banner"));
  dir.Write("secret.txt", "key");
  dir.Mkdir("m/en-US/images/tvScreenshots");
  // Links inside the tree are read where they lead; a link named like a type directory is a
  // file, and ignored.
  ASSERT_EQ(::symlink("../../shared/banner.png", dir.Join("m/en-US/images/tvBanner.png").c_str()), 0);
  ASSERT_EQ(::symlink("01.png", dir.Join("m/en-US/images/phoneScreenshots/02.png").c_str()), 0);
  ASSERT_EQ(::symlink("phoneScreenshots", dir.Join("m/en-US/images/wearScreenshots").c_str()), 0);
  testsupport::ScopedCwd cwd(dir.Path());
  EXPECT_EQ(Scan("m"),
            "en-US/phoneScreenshots: m/en-US/images/phoneScreenshots/01.png m/en-US/images/phoneScreenshots/02.png\n"
            "en-US/tvBanner: m/en-US/images/tvBanner.png\n");
  EXPECT_EQ(scanLocalMedia(ctx::Context::Background(), "m", "")->at("en-US").at("tvBanner")[0].SHA256,
            sha256(png("banner")));

  // A link that leads out of the tree is refused, whatever it points to.
  ASSERT_EQ(::symlink("../../../../secret.txt", dir.Join("m/en-US/images/tvScreenshots/01.png").c_str()), 0);
  EXPECT_TRUE(textx::HasPrefix(Scan("m"), "error: refusing to follow symlink outside ")) << Scan("m");
  EXPECT_TRUE(textx::HasSuffix(Scan("m"), ": en-US/images/tvScreenshots/01.png")) << Scan("m");
}

// ---- the commands ----

// The names in a directory of the tree, in order.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  auto root = rootfs::Open(dir);
  if (!root.ok()) return out;
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return out;
  for (const rootfs::DirEntry& e : *entries) out.push_back(e.name);
  return out;
}

class MediaCommandTest : public leaf::PlayCommandTest {
 protected:
  MediaCommandTest() : cwd(work.Path()) {}

  RunResult Media(const std::string& leaf, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"images", leaf, "--package", "p", "--edit", "E1"});
    return Run(args);
  }

  // The edit's images of a locale and type, as the model holds them.
  std::vector<jsonx::Value> Remote(const std::string& locale, const std::string& type) const {
    return play.State().Get("edits")[0].Get("app").Get("images").Get(locale).Get(type).items();
  }

  // Plan and sync of the tree (args: --dir and the like) change nothing on the store: every
  // image kept, none uploaded.
  void ExpectMirrored(const std::vector<std::string>& args, int keep) {
    RunResult r = Media("plan", args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        r.out.find(textx::Sprintf(R"("summary":{"locales":1,"keep":%d,"upload":0,"remoteOnly":0,"errors":0})", keep)),
        std::string::npos)
        << r.out;
    fake.ClearRequests();
    r = Media("sync", args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(textx::Sprintf(R"("uploaded":0,"kept":%d,"remoteOnly":0)", keep)), std::string::npos) << r.out;
    EXPECT_TRUE(fake.Uploads().empty());
  }

  std::vector<std::string> LoggedPaths() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"vantor-media"};
  testsupport::ScopedCwd cwd;
};

TEST_F(MediaCommandTest, PlanComparesByContent) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"one"},{"png":"old"}],)"
                         R"("icon":[{"png":"icon"}]}}}}]})"));
  work.Write("metadata/en-US/images/phoneScreenshots/01.png", png("one"));
  work.Write("metadata/en-US/images/phoneScreenshots/02.png", png("two"));
  RunResult r = Media("plan");
  ASSERT_EQ(r.code, 0) << r.err;
  auto plan = jsonx::Parse(r.out);
  ASSERT_TRUE(plan.ok()) << r.out;
  EXPECT_EQ(jsonx::Marshal(plan->Get("summary")), R"({"locales":1,"keep":1,"upload":1,"remoteOnly":2,"errors":0})");
  EXPECT_EQ(plan->Get("dir").string_value(), "./metadata");
  EXPECT_FALSE(plan->Has("errors"));
  const jsonx::Value& assets = plan->Get("locales")[0].Get("assets");
  ASSERT_EQ(assets.size(), 4u);
  const jsonx::Value one = Remote("en-US", "phoneScreenshots")[0];
  EXPECT_EQ(jsonx::Marshal(assets[0]),
            R"({"type":"phoneScreenshots","action":"keep","localPath":"metadata/en-US/images/phoneScreenshots/01.png",)"
            R"("localSha256":")" +
                sha256(png("one")) + R"(","remoteId":")" + one.Get("id").string_value() + R"(","remoteSha256":")" +
                sha256(png("one")) + R"(","remoteUrl":")" + one.Get("url").string_value() + R"("})");
  EXPECT_EQ(
      jsonx::Marshal(assets[1]),
      R"({"type":"phoneScreenshots","action":"upload","localPath":"metadata/en-US/images/phoneScreenshots/02.png",)"
      R"("localSha256":")" +
          sha256(png("two")) + R"("})");
  EXPECT_EQ(assets[2].Get("action").string_value() + " " + assets[2].Get("remoteSha256").string_value(),
            "remote-only " + sha256(png("old")));
  EXPECT_EQ(assets[3].Get("type").string_value() + " " + assets[3].Get("action").string_value(), "icon remote-only");
  // One listings list, then one images list per type.
  auto logged = LoggedPaths();
  ASSERT_EQ(logged.size(), 10u);
  EXPECT_EQ(logged[0], "GET " + kApps + "p/edits/E1/listings");
  EXPECT_EQ(logged[1], "GET " + kApps + "p/edits/E1/listings/en-US/phoneScreenshots");
  EXPECT_EQ(logged[9], "GET " + kApps + "p/edits/E1/listings/en-US/tvBanner");
}

TEST_F(MediaCommandTest, PlanOfNothingAndOfOtherLocales) {
  ASSERT_FALSE(
      play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"de-DE"},{"language":" "}],)"
                R"("images":{"de-DE":{"icon":[{"content":"i"}]}}}}]})"));
  work.Mkdir("empty");
  RunResult r = Media("plan", {"--dir", "empty", "--locale", "fr-FR"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto plan = jsonx::Parse(r.out);
  ASSERT_TRUE(plan.ok());
  // The remote locales are not filtered; a --locale found nowhere still counts.
  EXPECT_EQ(jsonx::Marshal(plan->Get("summary")), R"({"locales":2,"keep":0,"upload":0,"remoteOnly":1,"errors":0})");
  EXPECT_EQ(plan->Get("locales").size(), 1u);

  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p"}]})"));
  r = Media("plan", {"--dir", "empty"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"package":"p","editId":"E1","dir":"empty","summary":{"locales":0,"keep":0,"upload":0,"remoteOnly":0,)"
            R"("errors":0},"locales":null})"
            "\n");
}

TEST_F(MediaCommandTest, PlanWithFailedListsPrintsThenFails) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
  work.Write("metadata/en-US/images/icon.png", png("i"));
  fake.On("GET", kApps + "p/edits/E1/listings/en-US/icon").Reply(FakeGoogle::GoogleError(400, "bad"));
  RunResult r = Media("plan");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto plan = jsonx::Parse(r.out);
  ASSERT_TRUE(plan.ok()) << r.out;
  EXPECT_EQ(plan->Get("summary").Get("errors").Int64(), 1);
  EXPECT_EQ(plan->Get("summary").Get("upload").Int64(), 1);
  ASSERT_EQ(plan->Get("errors").size(), 1u);
  EXPECT_TRUE(textx::HasPrefix(plan->Get("errors")[0].string_value(), "[en-US/icon] googleapi: Error 400: bad"));

  // A failed locale list ends the plan at once.
  fake.On("GET", kApps + "p/edits/E1/listings").Reply(FakeGoogle::GoogleError(404, "gone"));
  r = Media("plan");
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
}

TEST_F(MediaCommandTest, PullWritesNumberedFiles) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"a"},{"png":"b"},{"png":"c"}],)"
                         R"("featureGraphic":[{"png":"f"}]}}}}]})"));
  std::vector<std::string> by_order;  // the contents in the order of their SHA-256
  for (const jsonx::Value& image : Remote("en-US", "phoneScreenshots"))
    by_order.push_back(image.Get("sha256").string_value());
  std::sort(by_order.begin(), by_order.end());

  RunResult r = Media("pull", {"--dir", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"package":"p","editId":"E1","dir":"out","files":["out/en-US/images/phoneScreenshots/01.png",)"
                   R"("out/en-US/images/phoneScreenshots/02.png","out/en-US/images/phoneScreenshots/03.png",)"
                   R"("out/en-US/images/featureGraphic.png"],"dryRun":false})"
                   "\n");
  for (int n = 1; n <= 3; ++n) {
    const std::string path = "out/en-US/images/phoneScreenshots/0" + std::to_string(n) + ".png";
    EXPECT_EQ(sha256(work.Read(path)), by_order[n - 1]) << path;
    struct stat st {};
    ASSERT_EQ(::stat(work.Join(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  EXPECT_EQ(work.Read("out/en-US/images/featureGraphic.png"), png("f"));
  for (const char* d : {"out", "out/en-US", "out/en-US/images", "out/en-US/images/phoneScreenshots"}) {
    struct stat st {};
    ASSERT_EQ(::stat(work.Join(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << d;
  }
  // The downloads went to the image URLs, not through the API client.
  EXPECT_EQ(fake.RequestsTo("GET", "/_fake/images/").size(), 4u);
  for (const auto& req : fake.RequestsTo("GET", "/_fake/images/")) EXPECT_FALSE(req.Header.Has("Authorization"));
}

TEST_F(MediaCommandTest, PullSkipsImagesWithoutURLAndListsInADryRun) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"a"},)"
                         R"({"id":"nourl","sha256":")" +
                         std::string(64, 'f') + R"("},{"png":"c"}]}}}}]})"));
  // The image without URL sorts last (its SHA-256 is the largest), so it takes the number 3.
  const std::string a = sha256(png("a")), c = sha256(png("c"));
  const std::string second = a < c ? "c" : "a";
  RunResult r = Media("pull", {"--dir", "out", "--locale", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(work.Read("out/en-US/images/phoneScreenshots/02.png"), png(second));
  EXPECT_NE(::access(work.Join("out/en-US/images/phoneScreenshots/03.png").c_str(), F_OK), 0);

  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"id":"x1","sha256":"1","url":"u1"},)"
                         R"({"id":"x2","sha256":"2"},{"id":"x3","sha256":"3","url":"u3"}]}}}}]})"));
  fake.ClearRequests();
  r = Run({"--dry-run", "images", "pull", "--package", "p", "--edit", "E1", "--dir", "dry"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The extension follows bytes a dry run does not fetch: each file is named by its stem.
  EXPECT_EQ(r.out, R"({"package":"p","editId":"E1","dir":"dry","files":["dry/en-US/images/phoneScreenshots/01.*",)"
                   R"("dry/en-US/images/phoneScreenshots/03.*"],"dryRun":true})"
                   "\n");
  EXPECT_EQ(r.err,
            "[DRY RUN] Would download dry/en-US/images/phoneScreenshots/01.* (its extension follows the image's "
            "bytes)\n"
            "[DRY RUN] Would download dry/en-US/images/phoneScreenshots/03.* (its extension follows the image's "
            "bytes)\n");
  EXPECT_NE(::access(work.Join("dry").c_str(), F_OK), 0);

  // A file where the tree or a slot's directory goes fails the dry run as it fails the run.
  work.Write("taken", "x");
  work.Write("slot/en-US/images", "x");
  for (const std::string out : {"taken", "slot"}) {
    SCOPED_TRACE(out);
    RunResult real = Media("pull", {"--dir", out});
    RunResult dry = Run({"--dry-run", "images", "pull", "--package", "p", "--edit", "E1", "--dir", out});
    EXPECT_NE(real.code, 0);
    EXPECT_NE(dry.code, 0) << dry.err;
    EXPECT_EQ(work.Read(out == "taken" ? "taken" : "slot/en-US/images"), "x");
  }

  // Nothing found: files is null.
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p"}]})"));
  r = Media("pull", {"--dir", "none"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"package":"p","editId":"E1","dir":"none","files":null,"dryRun":false})"
                   "\n");
  EXPECT_NE(::access(work.Join("none").c_str(), F_OK), 0);
}

TEST_F(MediaCommandTest, PullRefusesLocalesThatAreNotPlainNames) {
  for (const std::string language : {"../evil", "a/b", "..", "a\\\\b"}) {
    ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"},)"
                           R"({"language":")" +
                           language + R"("}],"images":{"en-US":{"icon":[{"content":"i"}]}}}}]})"));
    RunResult r = Media("pull", {"--dir", "out"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasPrefix(r.err, "Error: refusing remote locale \"")) << r.err;
    EXPECT_TRUE(textx::HasSuffix(r.err, "\": not a plain directory name\n")) << r.err;
  }
  RunResult r = Media("pull", {"--dir", "out", "--locale", ".."});
  EXPECT_EQ(r.err, "Error: refusing remote locale \"..\": not a plain directory name\n");
  EXPECT_NE(::access(work.Join("out").c_str(), F_OK), 0);
  EXPECT_TRUE(fake.RequestsTo("GET", "/_fake/images/").empty());
}

// Every slot that could not be read or downloaded is named, with the image and its address
// (credentials redacted); the pull goes on with the other slots and exits 1, and a slot
// that failed keeps its files as they were.
TEST_F(MediaCommandTest, AFailedPullNamesEverySlotAndLeavesItWhole) {
  const std::string one = png("one"), two = png("two"), feature = png("feature");
  auto listed = [&](const std::string& id, const std::string& bytes, const std::string& url) {
    return R"({"id":")" + id + R"(","sha256":")" + sha256(bytes) + R"(","url":")" + url + R"("})";
  };
  const bool one_first = sha256(one) < sha256(two);
  fake.On("GET", "/img/1").Reply(FakeGoogle::Bytes(one, "image/png"));
  fake.On("GET", "/img/2").Reply(FakeGoogle::Text(500, "no"));
  fake.On("GET", "/img/f").Reply(FakeGoogle::Text(404, "no"));
  errs::Error seeded = play.Seed(
      R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],"images":{"en-US":{)"
      R"("phoneScreenshots":[)" +
      listed("x1", one, fake.URL("/img/1")) + "," + listed("x2", two, fake.URL("/img/2") + "?access_token=sekrit") +
      R"(],"featureGraphic":[)" + listed("f", feature, fake.URL("/img/f")) + R"(],"icon":[{"png":"icon"}]}}}}]})");
  ASSERT_FALSE(seeded) << seeded.Message();
  fake.On("GET", kApps + "p/edits/E1/listings/en-US/icon").Reply(FakeGoogle::GoogleError(500, "Backend"));
  env.env.Set("VANTOR_MAX_RETRIES", "0");
  const std::string shots = "t/en-US/images/phoneScreenshots/";
  work.Write(shots + "01.png", png("old one"));
  work.Write(shots + "01.PNG", png("old one, other case"));
  work.Write(shots + "03.png", png("not on Play"));
  work.Write("t/en-US/images/featureGraphic.png", png("old feature"));
  work.Write("t/en-US/images/icon.png", png("old icon"));

  RunResult r = Media("pull", {"--dir", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto result = jsonx::Parse(r.out);
  ASSERT_TRUE(result.ok()) << r.out;
  const std::string failed_shot = one_first ? "image 2 (x2)" : "image 1 (x2)";
  EXPECT_EQ(jsonx::Marshal(result->Get("errors")),
            jsonx::Marshal(jsonx::ArrayOf(std::vector<std::string>{
                "[en-US/phoneScreenshots] " + failed_shot + ": the download of " + fake.URL("/img/2") +
                    "?access_token=%3Credacted%3E failed: 500 Internal Server Error",
                "[en-US/featureGraphic] image 1 (f): the download of " + fake.URL("/img/f") + " failed: 404 Not Found",
                "[en-US/icon] googleapi: Error 500: Backend"})))
      << r.out;
  EXPECT_EQ(r.out.find("sekrit"), std::string::npos);
  EXPECT_TRUE(result->Get("files").is_null());
  EXPECT_EQ(namesIn(work.Join(shots)), (std::vector<std::string>{"01.PNG", "01.png", "03.png"}));
  EXPECT_EQ(work.Read(shots + "01.png"), png("old one"));
  EXPECT_EQ(work.Read("t/en-US/images/featureGraphic.png"), png("old feature"));
  EXPECT_EQ(work.Read("t/en-US/images/icon.png"), png("old icon"));
}

// Lists that answer 404 ask once whether the edit is there; a gone edit ends the pull as
// every edit command ends, and nothing of the tree changes.
TEST_F(MediaCommandTest, APullOfAGoneEditStopsAtOnce) {
  const std::string edit = kApps + "p/edits/E1";
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
  fake.OnPrefix("GET", edit + "/listings/en-US/").Reply(FakeGoogle::GoogleError(404, "Not found"));
  fake.On("GET", edit).Reply(FakeGoogle::GoogleError(404, "Not found"));
  work.Write("t/en-US/images/icon.png", png("mine"));
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry);
    fake.ClearRequests();
    std::vector<std::string> args = {"images", "pull", "--package", "p", "--edit", "E1", "--dir", "t"};
    if (dry) args.insert(args.begin(), "--dry-run");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasPrefix(
        r.err, "Error: edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan\n"))
        << r.err;
    EXPECT_EQ(fake.RequestsTo("GET", edit).size() - fake.RequestsTo("GET", edit + "/").size(), 1u);
    EXPECT_EQ(namesIn(work.Join("t/en-US/images")), std::vector<std::string>{"icon.png"});
  }
}

TEST_F(MediaCommandTest, SyncUploadsWhatThePlanMarks) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"one"},{"png":"old"}]}}}}]})"));
  work.Write("metadata/en-US/images/phoneScreenshots/01.png", png("one"));
  work.Write("metadata/en-US/images/phoneScreenshots/02.png", png("two"));
  work.Write("metadata/en-US/images/icon.png", png("icon"));
  // The icon upload is refused.
  fake.On("POST", "/upload" + kApps + "p/edits/E1/listings/en-US/icon").Reply(FakeGoogle::GoogleError(403, "denied"));
  RunResult r = Media("sync");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto result = jsonx::Parse(r.out);
  ASSERT_TRUE(result.ok()) << r.out;
  EXPECT_EQ(result->Get("uploaded").Int64(), 1);
  EXPECT_EQ(result->Get("kept").Int64(), 1);
  EXPECT_EQ(result->Get("remoteOnly").Int64(), 1);
  EXPECT_FALSE(result->Get("dryRun").bool_value());
  ASSERT_EQ(result->Get("errors").size(), 1u);
  EXPECT_TRUE(
      textx::HasPrefix(result->Get("errors")[0].string_value(), "failed to upload image: googleapi: Error 403"));
  const auto remote = Remote("en-US", "phoneScreenshots");
  ASSERT_EQ(remote.size(), 3u);
  EXPECT_EQ(remote[2].Get("sha256").string_value(), sha256(png("two")));
  auto uploads = fake.Uploads();
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads[0].MediaType, "image/png");

  // Everything there now but the icon; a dry run sends nothing and counts it as uploaded.
  fake.ClearRequests();
  r = Run({"--dry-run", "images", "sync", "--package", "p", "--edit", "E1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"package":"p","editId":"E1","dir":"./metadata","uploaded":1,"kept":2,"remoteOnly":1,"dryRun":true})"
            "\n");
  EXPECT_TRUE(fake.RequestsTo("POST", "/upload").empty());
}

// An edit that goes away while images are sent: the first 404 asks for the edit, and once it
// is gone nothing more is sent and the run ends saying so. While the edit is there, a 404
// keeps its meaning and the next image is still sent; an edit that cannot be asked for
// ends the run with that failure.
TEST_F(MediaCommandTest, SyncStopsOnAGoneEdit) {
  const std::string edit = kApps + "p/edits/E1";
  struct Case {
    std::string name;
    FakeGoogle::Answer get;
    int code;
    std::string err;
    size_t uploads;
  };
  const std::vector<Case> cases = {
      {"gone", FakeGoogle::GoogleError(404, "Not found"), 4,
       "Error: edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan\n", 1},
      {"another edit", FakeGoogle::JSON(R"({"id":"E9"})"), 4,
       "Error: edit E1 no longer exists on Google Play (committed, deleted or expired); make a new plan\n", 1},
      {"not known", FakeGoogle::GoogleError(500, "Backend"), 60, "Error: read edit: googleapi: Error 500: Backend\n",
       1},
      {"there", FakeGoogle::JSON(R"({"id":"E1"})"), 1, "", 3},
  };
  work.Write("metadata/en-US/images/phoneScreenshots/01.png", png("one"));
  work.Write("metadata/en-US/images/phoneScreenshots/02.png", png("two"));
  work.Write("metadata/en-US/images/phoneScreenshots/03.png", png("three"));
  env.env.Set("VANTOR_MAX_RETRIES", "0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
    fake.OnPrefix("POST", "/upload" + edit + "/listings/en-US/phoneScreenshots")
        .Reply(FakeGoogle::GoogleError(404, "Not found"));
    fake.On("GET", edit).Reply(c.get);
    fake.ClearRequests();
    RunResult r = Media("sync");
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(textx::HasPrefix(r.err, c.err)) << r.err;
    EXPECT_EQ(fake.RequestsTo("POST", "/upload").size(), c.uploads);
    EXPECT_EQ(fake.RequestsTo("GET", edit).size() - fake.RequestsTo("GET", edit + "/").size(), c.uploads);
    if (c.code != 1) {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(MediaCommandTest, PlansAndUploadsJPEGGraphics) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
  work.Write("metadata/en-US/images/featureGraphic.jpg", preflight::fixtures::JPEG(1024, 500));
  work.Write("metadata/en-US/images/tvBanner.JPEG", preflight::fixtures::JPEG(1280, 720));
  RunResult plan = Media("plan");
  ASSERT_EQ(plan.code, 0) << plan.err;
  auto parsed = jsonx::Parse(plan.out);
  ASSERT_TRUE(parsed.ok()) << plan.out;
  EXPECT_EQ(jsonx::Marshal(parsed->Get("summary")), R"({"locales":1,"keep":0,"upload":2,"remoteOnly":0,"errors":0})");

  RunResult r = Media("sync");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("uploaded":2,)"), std::string::npos) << r.out;
  ASSERT_EQ(Remote("en-US", "featureGraphic").size(), 1u) << r.out;
  EXPECT_EQ(Remote("en-US", "featureGraphic")[0].Get("sha256").string_value(),
            sha256(preflight::fixtures::JPEG(1024, 500)));
  ASSERT_EQ(Remote("en-US", "tvBanner").size(), 1u) << r.out;
  EXPECT_EQ(Remote("en-US", "tvBanner")[0].Get("sha256").string_value(), sha256(preflight::fixtures::JPEG(1280, 720)));
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].MediaType, "image/jpeg");
}

// A JPEG feature graphic, answered as image/jpeg from an address without an extension, comes
// back as a JPEG: pulled under a JPEG name (the user's own spelling of it kept), it is then the
// same image to the plan and the sync, which change nothing; an upload states the type of the
// bytes it sends, whatever the file is called.
TEST_F(MediaCommandTest, APulledGraphicGoesBackAsItCame) {
  const std::string jpeg = preflight::fixtures::JPEG(1024, 500);
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"featureGraphic":[{"id":"f1","sha256":")" +
                         sha256(jpeg) + R"(","url":")" + fake.URL("/img/feature") + R"("}]}}}}]})"));
  fake.On("GET", "/img/feature").Reply(FakeGoogle::Bytes(jpeg, "image/jpeg"));

  struct Case {
    std::string mine;  // the user's file for the graphic before the pull, if any
    std::string pulled;
  } cases[] = {
      {"", "featureGraphic.jpg"},
      {"featureGraphic.jpg", "featureGraphic.jpg"},
      {"featureGraphic.JPEG", "featureGraphic.JPEG"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.mine);
    testsupport::TempDir tree("vantor-media-tree");
    if (!tc.mine.empty()) tree.Write("en-US/images/" + tc.mine, jpeg);
    fake.ClearRequests();
    RunResult r = Media("pull", {"--dir", tree.Path()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(R"("files":[")" + tree.Join("en-US/images/" + tc.pulled) + R"("])"), std::string::npos)
        << r.out;
    EXPECT_EQ(tree.Read("en-US/images/" + tc.pulled), jpeg);
    EXPECT_NE(::access(tree.Join("en-US/images/featureGraphic.png").c_str(), F_OK), 0);
    ExpectMirrored({"--dir", tree.Path()}, 1);
  }

  // A JPEG under a PNG name (as earlier pulls left it) goes as what it is.
  testsupport::TempDir tree("vantor-media-tree");
  tree.Write("en-US/images/featureGraphic.png", preflight::fixtures::JPEG(1024, 501));
  tree.Write("en-US/images/icon.PNG", preflight::fixtures::PNG(512, 512));
  RunResult r = Media("sync", {"--dir", tree.Path()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].Path, "/upload" + kApps + "p/edits/E1/listings/en-US/featureGraphic");
  EXPECT_EQ(uploads[0].MediaType, "image/jpeg");
  EXPECT_EQ(uploads[1].Path, "/upload" + kApps + "p/edits/E1/listings/en-US/icon");
  EXPECT_EQ(uploads[1].MediaType, "image/png");
}

// After a pull each pulled slot holds exactly the store's images, whatever formats the tree
// and the store held before: a file of the same image in another format goes, so does one
// the store no longer has, and the pull names them. Pull, plan and sync then change nothing.
TEST_F(MediaCommandTest, APullMirrorsTheStoresSlots) {
  const std::string shot_png = png("shot"), shot_jpeg = preflight::fixtures::JPEG(1080, 1920);
  const std::string feature = preflight::fixtures::JPEG(1024, 500);
  auto listed = [&](const std::string& id, const std::string& bytes) {
    fake.On("GET", "/img/" + id).Reply(FakeGoogle::Bytes(bytes, "image/png"));
    return R"({"id":")" + id + R"(","sha256":")" + sha256(bytes) + R"(","url":")" + fake.URL("/img/" + id) + R"("})";
  };
  const std::string state = R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                            R"("images":{"en-US":{"phoneScreenshots":[)" +
                            listed("s1", shot_png) + "," + listed("s2", shot_jpeg) + R"(],"featureGraphic":[)" +
                            listed("f1", feature) + "]}}}}]}";
  errs::Error seeded = play.Seed(state);
  ASSERT_FALSE(seeded) << seeded.Message() << "\n" << state;
  // The numbers follow the order of the SHA-256.
  const bool png_first = sha256(shot_png) < sha256(shot_jpeg);
  const std::string png_name = png_first ? "01.png" : "02.png", jpeg_name = png_first ? "02.jpg" : "01.jpg";
  const std::string jpeg_old = png_first ? "02.png" : "01.png";  // the JPEG's number, as an earlier pull left it

  work.Write("t/en-US/images/phoneScreenshots/01.png", png("old one"));
  work.Write("t/en-US/images/phoneScreenshots/02.png", png("old two"));
  work.Write("t/en-US/images/phoneScreenshots/03.PNG", png("gone from the store"));
  work.Write("t/en-US/images/phoneScreenshots/notes.txt", "mine");
  work.Write("t/en-US/images/phoneScreenshots/phoneScreenshots_meta.json", "[]");
  work.Write("t/en-US/images/featureGraphic.png", png("old feature"));
  work.Write("t/en-US/images/icon.png", png("an icon the store no longer has"));
  work.Write("t/de-DE/images/icon.png", png("a locale not pulled"));

  // A dry run names what it would replace and remove, and changes nothing.
  RunResult r =
      Run({"--dry-run", "images", "pull", "--package", "p", "--edit", "E1", "--dir", "t", "--locale", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string shots = "t/en-US/images/phoneScreenshots/";
  EXPECT_EQ(r.err, "[DRY RUN] Would download " + shots + "01.* (its extension follows the image's bytes)\n" +
                       "[DRY RUN] Would replace " + shots + "01.png\n" + "[DRY RUN] Would download " + shots +
                       "02.* (its extension follows the image's bytes)\n" + "[DRY RUN] Would replace " + shots +
                       "02.png\n" + "[DRY RUN] Would remove " + shots + "03.PNG\n" +
                       "[DRY RUN] Would download t/en-US/images/featureGraphic.* (its extension follows the image's "
                       "bytes)\n" +
                       "[DRY RUN] Would replace t/en-US/images/featureGraphic.png\n" +
                       "[DRY RUN] Would remove t/en-US/images/icon.png\n");
  EXPECT_EQ(namesIn(work.Join(shots)),
            (std::vector<std::string>{"01.png", "02.png", "03.PNG", "notes.txt", "phoneScreenshots_meta.json"}));

  r = Media("pull", {"--dir", "t", "--locale", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(namesIn(work.Join(shots)),
            (std::vector<std::string>{png_first ? png_name : jpeg_name, png_first ? jpeg_name : png_name, "notes.txt",
                                      "phoneScreenshots_meta.json"}));
  EXPECT_EQ(work.Read(shots + png_name), shot_png);
  EXPECT_EQ(work.Read(shots + jpeg_name), shot_jpeg);
  EXPECT_EQ(namesIn(work.Join("t/en-US/images")), (std::vector<std::string>{"featureGraphic.jpg", "phoneScreenshots"}));
  EXPECT_EQ(work.Read("t/de-DE/images/icon.png"), png("a locale not pulled"));
  auto result = jsonx::Parse(r.out);
  ASSERT_TRUE(result.ok()) << r.out;
  EXPECT_EQ(jsonx::Marshal(result->Get("removed")),
            jsonx::Marshal(jsonx::ArrayOf(
                std::vector<std::string>{"t/" + shots.substr(2) + jpeg_old, "t/" + shots.substr(2) + "03.PNG",
                                         "t/en-US/images/featureGraphic.png", "t/en-US/images/icon.png"})));
  EXPECT_EQ(r.err, "Removed " + shots + jpeg_old + ": replaced by " + shots + jpeg_name + "\n" + "Removed " + shots +
                       "03.PNG: not on Play\n" +
                       "Removed t/en-US/images/featureGraphic.png: replaced by t/en-US/images/featureGraphic.jpg\n" +
                       "Removed t/en-US/images/icon.png: not on Play\n");

  ExpectMirrored({"--dir", "t", "--locale", "en-US"}, 3);
  EXPECT_EQ(Remote("en-US", "phoneScreenshots").size(), 2u);

  // A store without images empties the pulled slots, with nothing to download.
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
  r = Media("pull", {"--dir", "t", "--locale", "en-US"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(namesIn(work.Join(shots)), (std::vector<std::string>{"notes.txt", "phoneScreenshots_meta.json"}));
  EXPECT_EQ(namesIn(work.Join("t/en-US/images")), std::vector<std::string>{"phoneScreenshots"});
  EXPECT_NE(r.out.find(R"("files":null,"dryRun":false,"removed":[)"), std::string::npos) << r.out;
}

// A download is the image the store lists, or nothing of it is written: a body that is no
// image (an error page served as image/png, an empty one) or differs from the listed digest
// (the SHA-1 where only that is given) fails the pull once the others are done, naming it.
TEST_F(MediaCommandTest, APullWritesOnlyTheImagesTheStoreLists) {
  const std::string good = png("good"), other = png("other"), icon = preflight::fixtures::PNG(512, 512);
  fake.On("GET", "/img/page").Reply(FakeGoogle::Bytes("<html>Error 500</html>", "image/png"));
  fake.On("GET", "/img/empty").Reply(FakeGoogle::Bytes("", "image/png"));
  fake.On("GET", "/img/good").Reply(FakeGoogle::Bytes(good, "image/png"));
  fake.On("GET", "/img/icon").Reply(FakeGoogle::Bytes(other, "image/png"));
  fake.On("GET", "/img/sha1").Reply(FakeGoogle::Bytes(icon, "image/png"));
  auto image = [&](const std::string& id, const std::string& digests, const std::string& path) {
    return R"({"id":")" + id + R"(",)" + digests + R"(,"url":")" + fake.URL(path) + R"("})";
  };
  errs::Error seeded =
      play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],"images":{"en-US":{)"
                R"("phoneScreenshots":[)" +
                image("a", R"("sha256":")" + sha256(good) + R"(")", "/img/good") + "," +
                image("b", R"("sha256":")" + std::string(64, 'f') + R"(")", "/img/page") + R"(],"featureGraphic":[)" +
                image("f", R"("sha1":")" + sha1("") + R"(")", "/img/empty") + R"(],"icon":[)" +
                image("i", R"("sha256":")" + sha256(icon) + R"(")", "/img/icon") + R"(],"tvBanner":[)" +
                image("t", R"("sha1":")" + sha1(icon) + R"(")", "/img/sha1") + "]}}}}]}");
  ASSERT_FALSE(seeded) << seeded.Message();
  work.Write("t/en-US/images/icon.png", icon);
  work.Write("t/en-US/images/phoneScreenshots/02.png", png("kept: its slot was not pulled whole"));

  RunResult r = Media("pull", {"--dir", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto result = jsonx::Parse(r.out);
  ASSERT_TRUE(result.ok()) << r.out;
  // A slot with a refused image changes not at all: the good screenshot waits for its slot.
  EXPECT_EQ(jsonx::Marshal(result->Get("files")), R"(["t/en-US/images/tvBanner.png"])");
  EXPECT_FALSE(result->Has("removed"));
  EXPECT_EQ(jsonx::Marshal(result->Get("errors")),
            jsonx::Marshal(jsonx::ArrayOf(std::vector<std::string>{
                "[en-US/phoneScreenshots] image 2 (b): the download of " + fake.URL("/img/page") +
                    " is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature",
                "[en-US/featureGraphic] image 1 (f): the download of " + fake.URL("/img/empty") +
                    " is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature",
                "[en-US/icon] image 1 (i): the download of " + fake.URL("/img/icon") +
                    " does not match the SHA-256 the store lists"})));
  EXPECT_EQ(work.Read("t/en-US/images/tvBanner.png"), icon);
  EXPECT_EQ(work.Read("t/en-US/images/icon.png"), icon) << "the refused download leaves the file as it was";
  EXPECT_EQ(namesIn(work.Join("t/en-US/images")),
            (std::vector<std::string>{"icon.png", "phoneScreenshots", "tvBanner.png"}));
  EXPECT_EQ(namesIn(work.Join("t/en-US/images/phoneScreenshots")), (std::vector<std::string>{"02.png"}));
}

// The file a pull writes is the name plan and sync read; a file of another letter case or
// format is never written to, and goes as a stale copy once the right one is in place. The
// tree then mirrors the store: plan and sync change nothing.
TEST_F(MediaCommandTest, APullWritesTheNamesThePlanReads) {
  const std::string icon = preflight::fixtures::PNG(512, 512), feature = preflight::fixtures::PNG(1024, 500);
  auto listed = [&](const std::string& id, const std::string& bytes) {
    fake.On("GET", "/img/" + id).Reply(FakeGoogle::Bytes(bytes, "image/png"));
    return R"([{"id":")" + id + R"(","sha256":")" + sha256(bytes) + R"(","url":")" + fake.URL("/img/" + id) + R"("}])";
  };
  errs::Error seeded = play.Seed(
      R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],"images":{"en-US":{"icon":)" +
      listed("i", icon) + R"(,"featureGraphic":)" + listed("f", feature) + "}}}}]}");
  ASSERT_FALSE(seeded) << seeded.Message();
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> tree;  // files under images/
    std::string removed;                                    // what the pull says it removed
  } cases[] = {
      {"stray letter cases beside the right names",
       {{"icon.png", icon},
        {"ICON.png", png("other")},
        {"featureGraphic.png", png("old")},
        {"FeatureGraphic.PNG", png("other feature")}},
       "Removed t/en-US/images/FeatureGraphic.PNG: replaced by t/en-US/images/featureGraphic.png\n"
       "Removed t/en-US/images/ICON.png: replaced by t/en-US/images/icon.png\n"},
      {"only names the plan does not read",
       {{"Icon.png", icon}, {"icon.jpg", icon}},
       "Removed t/en-US/images/Icon.png: replaced by t/en-US/images/icon.png\n"
       "Removed t/en-US/images/icon.jpg: replaced by t/en-US/images/icon.png\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(::system(("rm -rf " + work.Join("t")).c_str()), 0);
    for (const auto& [name, bytes] : tc.tree) work.Write("t/en-US/images/" + name, bytes);
    RunResult r = Media("pull", {"--dir", "t", "--locale", "en-US"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, tc.removed);
    EXPECT_EQ(namesIn(work.Join("t/en-US/images")), (std::vector<std::string>{"featureGraphic.png", "icon.png"}));
    EXPECT_EQ(work.Read("t/en-US/images/icon.png"), icon);
    EXPECT_EQ(work.Read("t/en-US/images/featureGraphic.png"), feature);
    ExpectMirrored({"--dir", "t", "--locale", "en-US"}, 2);
  }
}

// Bytes of a format the tree does not read for the graphic (a WebP banner) are refused: a
// file named for them would be left out by plan and sync.
TEST_F(MediaCommandTest, APullRefusesAGraphicTheTreeCannotHold) {
  const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
  fake.On("GET", "/img/t").Reply(FakeGoogle::Bytes(webp, "image/webp"));
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"tvBanner":[{"id":"t","sha256":")" +
                         sha256(webp) + R"(","url":")" + fake.URL("/img/t") + R"("}]}}}}]})"));
  work.Write("t/en-US/images/tvBanner.png", png("mine"));
  RunResult r = Media("pull", {"--dir", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("[en-US/tvBanner] image 1 (t): the download of " + fake.URL("/img/t") +
                       " is image/webp bytes, which the metadata tree does not read as tvBanner"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(namesIn(work.Join("t/en-US/images")), std::vector<std::string>{"tvBanner.png"});
  EXPECT_EQ(work.Read("t/en-US/images/tvBanner.png"), png("mine"));
}

// A locale the store does not list is the user's: pulled by name, nothing of it is written
// or removed, and the run says why.
TEST_F(MediaCommandTest, APullLeavesALocaleTheStoreDoesNotList) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"icon":[{"png":"icon"}]}}}}]})"));
  work.Write("t/fr-FR/images/phoneScreenshots/01.png", png("prepared"));
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry);
    std::vector<std::string> args = {"images", "pull",  "--package", "p",        "--edit",
                                     "E1",     "--dir", "t",         "--locale", "fr-FR"};
    if (dry) args.insert(args.begin(), "--dry-run");
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Play has no listing for fr-FR: nothing of t/fr-FR was pulled or removed\n");
    EXPECT_NE(r.out.find(R"("files":null)"), std::string::npos) << r.out;
    EXPECT_EQ(work.Read("t/fr-FR/images/phoneScreenshots/01.png"), png("prepared"));
  }
  EXPECT_TRUE(fake.RequestsTo("GET", "/_fake/images/").empty());
}

// What stands where a slot's files go fails the dry run as it fails the pull, before any
// download, and the slot keeps every file it had.
TEST_F(MediaCommandTest, ThePullAndItsDryRunFailAlikeOnWhatStandsInTheWay) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"a"},{"png":"b"}]}}}}]})"));
  const std::string shots = "t/en-US/images/phoneScreenshots";
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string error;  // what errors holds, after "[en-US/phoneScreenshots] "
  } cases[] = {
      {"a directory at an image's name", [&] { work.Mkdir(shots + "/01.png"); },
       shots + "/01.png is a directory where a pulled image goes; move it away"},
      {"a link at an image's name", [&] { ASSERT_EQ(::symlink("01.png", work.Join(shots + "/02.png").c_str()), 0); },
       shots + "/02.png is a symbolic link where a pulled image goes; move it away"},
      {"a slot directory that is a link",
       [&] {
         work.Mkdir("elsewhere");
         ASSERT_EQ(::rename(work.Join(shots).c_str(), work.Join("elsewhere/shots").c_str()), 0);
         ASSERT_EQ(::symlink("../../../elsewhere/shots", work.Join(shots).c_str()), 0);
       },
       "refusing to follow symlink: en-US/images/phoneScreenshots"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(::system(("rm -rf " + work.Join("t") + " " + work.Join("elsewhere")).c_str()), 0);
    work.Write(shots + "/01.jpg", png("old one"));
    work.Write(shots + "/01.PNG", png("old one, other case"));
    tc.make();
    const std::vector<std::string> before = namesIn(work.Join(shots));
    fake.ClearRequests();
    for (const bool dry : {true, false}) {
      std::vector<std::string> args = {"images", "pull", "--package", "p", "--edit", "E1", "--dir", "t"};
      if (dry) args.insert(args.begin(), "--dry-run");
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << dry;
      auto result = jsonx::Parse(r.out);
      ASSERT_TRUE(result.ok()) << r.out;
      EXPECT_EQ(jsonx::Marshal(result->Get("errors")),
                jsonx::Marshal(jsonx::ArrayOf(std::vector<std::string>{"[en-US/phoneScreenshots] " + tc.error})))
          << dry;
      EXPECT_EQ(namesIn(work.Join(shots)), before) << dry;
    }
    EXPECT_TRUE(fake.RequestsTo("GET", "/_fake/images/").empty());
  }
}

// A slot directory the user cannot write is seen by the dry run too (not as root, whom
// permission bits do not stop).
TEST_F(MediaCommandTest, ThePullAndItsDryRunFailAlikeOnASlotTheUserCannotWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[{"png":"a"},{"png":"b"}]}}}}]})"));
  const std::string shots = "t/en-US/images/phoneScreenshots";
  work.Write(shots + "/03.png", png("not on Play"));
  ASSERT_EQ(::chmod(work.Join(shots).c_str(), 0555), 0);
  for (const bool dry : {true, false}) {
    std::vector<std::string> args = {"images", "pull", "--package", "p", "--edit", "E1", "--dir", "t"};
    if (dry) args.insert(args.begin(), "--dry-run");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << dry;
    EXPECT_NE(r.out.find("permission denied"), std::string::npos) << r.out;
    EXPECT_EQ(namesIn(work.Join(shots)), std::vector<std::string>{"03.png"});
  }
  ASSERT_EQ(::chmod(work.Join(shots).c_str(), 0755), 0);
}

// A write that fails once the slot's first image is staged leaves the slot as it was, with
// no staged file behind.
TEST_F(MediaCommandTest, ASlotThatFailsHalfWayIsLeftAsItWas) {
  const std::string one = png("one"), two = png("two");
  const std::string shots = "t/en-US/images/phoneScreenshots";
  fake.On("GET", "/img/1").Reply(FakeGoogle::Bytes(one, "image/png"));
  fake.On("GET", "/img/2").Handle([&](const FakeGoogle::Request&) {
    // The second screenshot's name is taken while the pull runs.
    work.Mkdir(shots + "/02.png/inside");
    return FakeGoogle::Bytes(two, "image/png");
  });
  errs::Error seeded =
      play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],"images":{"en-US":{)"
                R"("phoneScreenshots":[{"id":"x1","sha256":")" +
                sha256(one) + R"(","url":")" + fake.URL("/img/1") + R"("},{"id":"x2","sha256":")" + sha256(two) +
                R"(","url":")" + fake.URL("/img/2") + R"("}]}}}}]})");
  ASSERT_FALSE(seeded) << seeded.Message();
  work.Write(shots + "/01.png", png("old one"));
  work.Write(shots + "/01.PNG", png("old one, other case"));
  work.Write(shots + "/03.png", png("not on Play"));
  RunResult r = Media("pull", {"--dir", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("is a directory"), std::string::npos) << r.out;
  EXPECT_EQ(namesIn(work.Join(shots)), (std::vector<std::string>{"01.PNG", "01.png", "02.png", "03.png"}));
  EXPECT_EQ(work.Read(shots + "/01.png"), png("old one"));
  EXPECT_EQ(work.Read(shots + "/01.PNG"), png("old one, other case"));
  EXPECT_EQ(work.Read(shots + "/03.png"), png("not on Play"));
}

// After an interrupt no file is removed or replaced: the slot being downloaded, and every
// slot after it, stay as they were; a slot put in place before it stays whole.
TEST_F(MediaCommandTest, NothingChangesAfterAnInterrupt) {
  std::vector<std::string> shots = {png("shot a"), png("shot b")};
  std::sort(shots.begin(), shots.end(),
            [](const std::string& x, const std::string& y) { return sha256(x) < sha256(y); });
  const std::string icon = png("icon");
  testsupport::StallGate gate;
  fake.On("GET", "/img/i").Reply(FakeGoogle::Bytes(icon, "image/png"));
  fake.On("GET", "/img/1").Reply(FakeGoogle::Bytes(shots[0], "image/png"));
  fake.On("GET", "/img/2").Handle(gate.Hold(FakeGoogle::Bytes(shots[1], "image/png")));
  auto image = [&](const std::string& id, const std::string& bytes, const std::string& path) {
    return R"({"id":")" + id + R"(","sha256":")" + sha256(bytes) + R"(","url":")" + fake.URL(path) + R"("})";
  };
  errs::Error seeded =
      play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"de-DE"},{"language":"en-US"}],)"
                R"("images":{"de-DE":{"icon":[)" +
                image("i", icon, "/img/i") + R"(]},"en-US":{"phoneScreenshots":[)" + image("s1", shots[0], "/img/1") +
                "," + image("s2", shots[1], "/img/2") + "]}}}}]}");
  ASSERT_FALSE(seeded) << seeded.Message();
  work.Write("t/de-DE/images/Icon.png", png("stray"));
  work.Write("t/en-US/images/phoneScreenshots/01.png", png("old one"));
  work.Write("t/en-US/images/phoneScreenshots/03.png", png("not on Play"));
  work.Write("t/en-US/images/icon.png", png("an icon the store does not have"));
  std::thread interrupter = testsupport::InterruptWhen([&] { return !fake.RequestsTo("GET", "/img/2").empty(); });
  RunResult r = Media("pull", {"--dir", "t"});
  interrupter.join();
  gate.Open();
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.err, "Removed t/de-DE/images/Icon.png: replaced by t/de-DE/images/icon.png\n"))
      << r.err;
  EXPECT_EQ(namesIn(work.Join("t/de-DE/images")), std::vector<std::string>{"icon.png"});
  EXPECT_EQ(namesIn(work.Join("t/en-US/images/phoneScreenshots")), (std::vector<std::string>{"01.png", "03.png"}));
  EXPECT_EQ(work.Read("t/en-US/images/phoneScreenshots/01.png"), png("old one"));
  EXPECT_EQ(work.Read("t/en-US/images/icon.png"), png("an icon the store does not have"));
}

// An image that a sync sent up under a number the store orders otherwise is on Play: the pull
// says the old file was replaced by the one it wrote for that image.
TEST_F(MediaCommandTest, ARenumberedImageIsReplacedNotGone) {
  std::vector<std::string> shots = {png("a"), png("b"), png("c")};
  std::sort(shots.begin(), shots.end(),
            [](const std::string& x, const std::string& y) { return sha256(x) < sha256(y); });
  std::string list;
  for (size_t i = 0; i < shots.size(); ++i) {
    const std::string id = "s" + std::to_string(i);
    fake.On("GET", "/img/" + id).Reply(FakeGoogle::Bytes(shots[i], "image/png"));
    list += std::string(i ? "," : "") + R"({"id":")" + id + R"(","sha256":")" + sha256(shots[i]) + R"(","url":")" +
            fake.URL("/img/" + id) + R"("})";
  }
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[)" +
                         list + "]}}}}]}"));
  const std::string dir = "t/en-US/images/phoneScreenshots/";
  work.Write(dir + "01.png", shots[0]);
  work.Write(dir + "02.png", shots[1]);
  work.Write(dir + "05.png", shots[2]);
  work.Write(dir + "06.png", png("gone"));
  RunResult r = Media("pull", {"--dir", "t"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Removed " + dir + "05.png: replaced by " + dir + "03.png\n" + "Removed " + dir + "06.png: not on Play\n");
  EXPECT_EQ(namesIn(work.Join(dir)), (std::vector<std::string>{"01.png", "02.png", "03.png"}));
  EXPECT_EQ(work.Read(dir + "03.png"), shots[2]);
}

// Every file under images/ that the scan leaves out is named once, with the reason; JPEG
// bytes under the icon's name stop the plan.
TEST_F(MediaCommandTest, TheScanNamesWhatItSkips) {
  ASSERT_FALSE(play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"listings":[{"language":"en-US"}]}}]})"));
  const std::string images = "metadata/en-US/images/";
  work.Write(images + "phoneScreenshots/01.png", png("one"));
  work.Write(images + "phoneScreenshots/03.gif", "GIF89a");
  work.Write(images + "phoneScreenshots/.gitkeep", "");
  work.Write(images + "phoneScreenshots/phoneScreenshots_meta.json", "[]");
  work.Write(images + "icon.webp", "RIFF");
  work.Write(images + "Icon.png", png("i"));
  work.Write(images + "tvbanner.png", png("t"));
  work.Write(images + "FeatureGraphic.jpg", "\xFF\xD8\xFF");
  work.Write(images + "notes.txt", "n");
  RunResult r = Media("plan");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: skipped metadata/en-US/images/FeatureGraphic.jpg: names are matched in their letter case: the "
            "featureGraphic is taken as featureGraphic.png\n"
            "Warning: skipped metadata/en-US/images/Icon.png: names are matched in their letter case: the icon is "
            "taken as icon.png\n"
            "Warning: skipped metadata/en-US/images/icon.webp: the icon is taken as a .png file only\n"
            "Warning: skipped metadata/en-US/images/notes.txt: not a listing image name (featureGraphic, icon, "
            "promoGraphic or tvBanner with .png, .jpg or .jpeg; the icon .png only)\n"
            "Warning: skipped metadata/en-US/images/phoneScreenshots/03.gif: screenshots are taken as .png, .jpg, "
            ".jpeg or .webp files only\n"
            "Warning: skipped metadata/en-US/images/tvbanner.png: names are matched in their letter case: the "
            "tvBanner is taken as tvBanner.png\n");
  EXPECT_NE(r.out.find(R"("upload":1,)"), std::string::npos) << r.out;

  work.Write(images + "icon.png", preflight::fixtures::JPEG(512, 512));
  fake.ClearRequests();
  for (const char* leaf : {"plan", "sync"}) {
    r = Media(leaf);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: metadata/en-US/images/icon.png: Google Play takes the icon as a PNG image only\n"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(fake.Uploads().empty());
}

TEST_F(MediaCommandTest, FlagsCheckedInOrder) {
  RunResult r = Run({"images", "plan", "--edit", "E1"});
  EXPECT_EQ(r.err, "Error: --package is required\n");
  r = Run({"images", "sync", "--package", "p", "--edit", " "});
  EXPECT_EQ(r.err, "Error: --edit is required\n");
  r = Run({"images", "plan", "--package", "p", "--edit", "E1", "--dir", "missing"});
  EXPECT_EQ(r.err, "Error: media directory not found: stat missing: no such file or directory\n");
  EXPECT_TRUE(APIRequests().empty());
}

// ---- the download ----

class DownloadTest : public ::testing::Test {
 protected:
  errs::Error Download(const std::string& path, int64_t max_bytes = kMaxImageDownloadBytes) {
    auto root = rootfs::Open(dir.Path());
    if (!root.ok()) return root.error();
    rootfs::BatchWrite batch(*root);
    if (auto err = downloadRemote(ctx::Context::Background(), fake.URL(path), batch, "a/b.png", max_bytes)) return err;
    return batch.Commit();
  }

  FakeGoogle fake;
  testsupport::TempDir dir{"vantor-download"};
};

// A downloaded image is named by its bytes, then by the answer's type, then by the fallback.
TEST_F(DownloadTest, NamesAnImageByWhatItIs) {
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    std::vector<std::string> present;
    std::string want;
  } cases[] = {
      {"PNG bytes answered as JPEG", preflight::fixtures::PNG(2, 2), "image/jpeg", {}, "a/icon.png"},
      {"JPEG bytes answered as PNG", preflight::fixtures::JPEG(2, 2), "image/png", {}, "a/icon.jpg"},
      {"WebP bytes", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "application/octet-stream", {}, "a/icon.webp"},
      {"unknown bytes answered as JPEG", "x", "image/jpeg; charset=binary", {}, "a/icon.jpg"},
      {"unknown bytes and type", "x", "application/octet-stream", {}, "a/icon.gif"},
      {"a short body", "", "", {}, "a/icon.gif"},
      {"the user's spelling of that format",
       preflight::fixtures::JPEG(2, 2),
       "",
       {"a/icon.png", "a/icon.JPEG"},
       "a/icon.JPEG"},
  };
  for (const Case& tc : cases) {
    fake.On("GET", "/img").Reply(FakeGoogle::Bytes(tc.body, tc.content_type));
    auto root = rootfs::Open(dir.Path());
    ASSERT_TRUE(root.ok());
    rootfs::BatchWrite batch(*root);
    auto name = downloadImage(ctx::Context::Background(), fake.URL("/img"), batch, "a/icon", ".gif", tc.present);
    ASSERT_TRUE(name.ok()) << tc.name << ": " << name.error().Message();
    ASSERT_FALSE(batch.Commit());
    EXPECT_EQ(*name, tc.want) << tc.name;
    EXPECT_EQ(dir.Read(*name), tc.body) << tc.name;
  }
}

TEST_F(DownloadTest, RefusesLargeBodiesAndOtherSchemes) {
  fake.On("GET", "/big").Reply(FakeGoogle::Bytes(std::string((1 << 20) + 1, 'x')));
  fake.On("GET", "/exact").Reply(FakeGoogle::Bytes(std::string(1 << 20, 'y')));
  fake.On("GET", "/moved").Reply(FakeGoogle::Empty(302).WithHeader("Location", "/exact"));
  fake.On("GET", "/ftp").Reply(FakeGoogle::Empty(302).WithHeader("Location", "ftp://127.0.0.1/x.png"));

  EXPECT_FALSE(Download("/moved", 1 << 20));
  EXPECT_EQ(dir.Read("a/b.png"), std::string(1 << 20, 'y'));

  errs::Error err = Download("/big", 1 << 20);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "image download exceeds 1 MiB: " + fake.URL("/big"));
  EXPECT_EQ(dir.Read("a/b.png"), std::string(1 << 20, 'y'));  // left as it was

  err = Download("/ftp");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("unsupported protocol scheme \"ftp\""), std::string::npos) << err.Message();
}

// In relay mode the API calls go through the relay while the images come from their URLs.
TEST(MediaRelay, PullReadsThroughTheRelayAndDownloadsDirectly) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  FakeGoogle images;
  images.On("GET", "/img/1").Reply(FakeGoogle::Bytes(png("one")));
  env.UseBackend(backend);
  const std::string url = images.URL("/img/1");
  backend.OnRelay([url](const testsupport::FakeBackend::Request& r) {
    if (textx::HasSuffix(r.google_path, "/listings")) {
      return testsupport::FakeBackend::Answer{200, R"({"listings":[{"language":"en-US"}]})"};
    }
    if (textx::HasSuffix(r.google_path, "/en-US/icon")) {
      return testsupport::FakeBackend::Answer{
          200, R"({"images":[{"id":"i","sha256":")" + sha256(png("one")) + R"(","url":")" + url + R"("}]})"};
    }
    return testsupport::FakeBackend::Answer{200, "{}"};
  });
  testsupport::TempDir work("vantor-media");
  testsupport::ScopedCwd cwd(work.Path());
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"images", "pull", "--package", "p", "--edit", "E1", "--dir", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(work.Read("out/en-US/images/icon.png"), png("one"));
  EXPECT_EQ(backend.Requests().size(), 10u);
  EXPECT_EQ(images.Requests().size(), 1u);
}

}  // namespace
}  // namespace vantor::cli::images
