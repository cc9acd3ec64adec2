// The release command end to end against the stateful fake Play model: the requests it sends
// in order, what it prints, what it refuses before sending anything, the screenshot plan, the
// wait loop and the failures after the edit was created.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/cli/release/pipeline.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/hashx/sha256.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "internal/playclient/service.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/textx/format.h"
#include "testsupport/dropping_proxy.h"
#include "testsupport/fake_play.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::release {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kEdit = leaf::kApps + "com.example.app/edits";
const std::string kUpload = "/upload/androidpublisher/v3/applications/com.example.app/edits/edit-1";

std::string png(int i) { return preflight::fixtures::PNG(1080 + i, 1920); }

class ReleaseTest : public leaf::PlayCommandTest {
 protected:
  ReleaseTest() {
    EXPECT_FALSE(play.Seed(R"({"apps":{"com.example.app":{"bundles":[{"versionCode":41}]}}})"));
    work.Write("listings/en-US/title.txt", "My App\n");
    work.Write("listings/en-US/short_description.txt", "");
    work.Write("shots/en-US/phoneScreenshots/01.png", png(0));
    work.Write("shots/en-US/phoneScreenshots/02.png", png(1));
    work.Write("app.aab", "bundle bytes");
  }

  // "METHOD path" of every request, token grants left out.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"vantor-release"};
  testsupport::ScopedCwd cwd{work.Path()};
};

const std::vector<std::string> kFullRelease = {
    "release", "--package",       "com.example.app", "--bundle",  "app.aab",
    "--track", "internal",        "--listings-dir",  "listings",  "--screenshots-dir",
    "shots",   "--release-notes", "Bug fixes",       "--rollout", "0.1"};

TEST_F(ReleaseTest, PublishesListingsBundleScreenshotsAndTrackInOneEdit) {
  RunResult r = Run(kFullRelease);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"editId":"edit-1","listingsUpdated":["en-US"],"packageName":"com.example.app","rolloutFraction":0.1,)"
            R"("screenshotsSkipped":0,"screenshotsUploaded":2,"status":"inProgress","track":"internal",)"
            R"("versionCode":42})"
            "\n");
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "POST " + kEdit,
                       "PATCH " + kEdit + "/edit-1/listings/en-US",
                       "GET " + kEdit + "/edit-1/listings",
                       "GET " + kEdit + "/edit-1/listings/en-US/phoneScreenshots",
                       "POST " + kUpload + "/bundles",
                       "POST " + kUpload + "/listings/en-US/phoneScreenshots",
                       "POST " + kUpload + "/listings/en-US/phoneScreenshots",
                       "PUT " + kEdit + "/edit-1/tracks/internal",
                       "POST " + kEdit + "/edit-1:validate",
                       "POST " + kEdit + "/edit-1:commit",
                   }));
  const auto reqs = APIRequests();
  EXPECT_EQ(textx::TrimSpace(reqs[1].Body), R"({"shortDescription":"","title":"My App"})");
  EXPECT_EQ(textx::TrimSpace(reqs[7].Body),
            R"({"releases":[{"releaseNotes":[{"language":"en-US","text":"Bug fixes"}],"status":"inProgress",)"
            R"("userFraction":0.1,"versionCodes":["42"]}],"track":"internal"})");
  EXPECT_FALSE(reqs[9].Query.Has("changesNotSentForReview"));
  const auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].MediaType, "application/octet-stream");
  EXPECT_EQ(uploads[0].Data, "bundle bytes");
  EXPECT_EQ(uploads[1].MediaType, "image/png");
  EXPECT_TRUE(uploads[1].Data == png(0) && uploads[2].Data == png(1));
  EXPECT_EQ(r.err,
            "Creating edit...\n"
            "Edit created: edit-1\n"
            "Listing updated: en-US\n"
            "Uploading bundle: app.aab\n"
            "Bundle uploaded: version code 42\n"
            "Screenshot uploaded: en-US/phoneScreenshots/01.png\n"
            "Screenshot uploaded: en-US/phoneScreenshots/02.png\n"
            "Configuring track: internal\n"
            "Track configured\n"
            "Validating edit...\n"
            "Edit validated\n"
            "Committing edit...\n"
            "Edit committed successfully\n");
  EXPECT_EQ(play.Edits()[0].Status, "committed");

  // The same release again uploads no screenshot twice.
  RunResult again = Run(kFullRelease);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr(R"("screenshotsSkipped":2,"screenshotsUploaded":0,)"));
  EXPECT_THAT(again.err, HasSubstr("Screenshot already on Play, skipped: en-US/phoneScreenshots/01.png\n"
                                   "Screenshot already on Play, skipped: en-US/phoneScreenshots/02.png\n"));
  EXPECT_EQ(fake.Uploads().size(), 4u);  // the bundle only
}

// Every input a release would fail on is refused before a request or an open edit.
TEST_F(ReleaseTest, RefusesBadInputsBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after "release --package com.example.app"
    std::function<void(const testsupport::TempDir&)> prepare;
    std::string want;  // $DIR stands for the case's directory
  } cases[] = {
      {"nine distinct screenshots",
       {"--bundle", "app.aab", "--screenshots-dir", "shots"},
       [](const testsupport::TempDir& d) {
         for (int i = 3; i <= 9; ++i) d.Write(textx::Sprintf("shots/en-US/phoneScreenshots/%02d.png", i), png(i));
       },
       "Error: [en-US] 9 different phoneScreenshots exceed the 8 that Play accepts\n"},
      {"rollout above 1",
       {"--bundle", "app.aab", "--rollout", "1.5"},
       nullptr,
       "Error: --rollout must be between 0.0 and 1.0\n"},
      {"bundle and APK", {"--bundle", "a", "--apk", "b"}, nullptr, "Error: use either --bundle or --apk, not both\n"},
      {"no artifact", {"--track", "beta"}, nullptr, "Error: either --bundle or --apk is required\n"},
      {"type in the wrong case",
       {"--bundle", "app.aab", "--screenshots-dir", "shots"},
       [](const testsupport::TempDir& d) { d.Write("shots/en-US/PhoneScreenshots/x.png", png(0)); },
       "Error: --screenshots-dir: unknown screenshot type \"PhoneScreenshots\" in locale en-US; valid types: "
       "chromebookScreenshots, phoneScreenshots, sevenInchScreenshots, tenInchScreenshots, tvScreenshots, "
       "wearScreenshots\n"},
      {"WebP screenshot",
       {"--bundle", "app.aab", "--screenshots-dir", "shots"},
       [](const testsupport::TempDir& d) { d.Write("shots/en-US/phoneScreenshots/03.WEBP", "x"); },
       "Error: --screenshots-dir: unsupported screenshot format: shots/en-US/phoneScreenshots/03.WEBP; Play accepts "
       "PNG and JPEG only\n"},
      {"release notes that are not JSON",
       {"--bundle", "app.aab", "--release-notes", "[oops"},
       nullptr,
       "Error: --release-notes: invalid release notes JSON: invalid character 'o' looking for beginning of value\n"},
      {"empty bundle",
       {"--bundle", "app.aab"},
       [](const testsupport::TempDir& d) { d.Write("app.aab", ""); },
       "Error: bundle file is empty: app.aab\n"},
      {"inProgress without a fraction",
       {"--bundle", "app.aab", "--rollout", "0"},
       nullptr,
       "Error: an inProgress release needs --rollout strictly between 0 and 1\n"},
      {"inProgress at full rollout",
       {"--bundle", "app.aab", "--status", "inProgress"},
       nullptr,
       "Error: an inProgress release needs --rollout strictly between 0 and 1\n"},
      {"listing text linked from outside",
       {"--bundle", "app.aab", "--listings-dir", "listings"},
       [this](const testsupport::TempDir& d) {
         ASSERT_EQ(::symlink(home.Write("secret.txt", "token").c_str(),
                             d.Join("listings/en-US/full_description.txt").c_str()),
                   0);
       },
       "Error: --listings-dir: failed to parse locale en-US: refusing to follow symlink outside $DIR/listings: "
       "en-US/full_description.txt\n"},
      // A title as editors save it in other encodings would reach the store as U+FFFD and NULs.
      {"title saved as UTF-16 with its mark",
       {"--bundle", "app.aab", "--listings-dir", "listings"},
       [](const testsupport::TempDir& d) {
         d.Write("listings/en-US/title.txt", std::string("\xFF\xFEM\0y\0 \0A\0p\0p\0", 14));
       },
       "Error: --listings-dir: failed to parse locale en-US: failed to read title.txt: not valid UTF-8 (byte 0xff at "
       "offset 0); save the file as UTF-8\n"},
      {"title saved as UTF-16 without a mark",
       {"--bundle", "app.aab", "--listings-dir", "listings"},
       [](const testsupport::TempDir& d) {
         d.Write("listings/en-US/title.txt", std::string("M\0y\0 \0A\0p\0p\0", 12));
       },
       "Error: --listings-dir: failed to parse locale en-US: failed to read title.txt: not UTF-8 text (a zero byte at "
       "offset 1, as in UTF-16); save the file as UTF-8\n"},
      {"description saved as Latin-1",
       {"--bundle", "app.aab", "--listings-dir", "listings"},
       [](const testsupport::TempDir& d) { d.Write("listings/en-US/short_description.txt", "Caf\xE9 au lait"); },
       "Error: --listings-dir: failed to parse locale en-US: failed to read short_description.txt: not valid UTF-8 "
       "(byte 0xe9 at offset 3); save the file as UTF-8\n"},
      // Release notes saved by another editor would reach the store with U+FFFD for each
      // character: refused, naming the file.
      {"release notes file saved as Latin-1",
       {"--bundle", "app.aab", "--release-notes", "@notes.json"},
       [](const testsupport::TempDir& d) {
         d.Write("notes.json", R"([{"language":"fr-FR","text":"Caf)"
                               "\xE9\"}]");
       },
       "Error: --release-notes: failed to read release notes file: notes.json: not valid UTF-8 (byte 0xe9 at offset "
       "32); save it as UTF-8\n"},
      {"release notes file saved as UTF-16",
       {"--bundle", "app.aab", "--release-notes", "@notes.json"},
       [](const testsupport::TempDir& d) { d.Write("notes.json", std::string("[\0]\0", 4)); },
       "Error: --release-notes: failed to read release notes file: notes.json: UTF-16 text (not UTF-8); save it as "
       "UTF-8\n"},
      {"release notes typed in Latin-1",
       {"--bundle", "app.aab", "--release-notes", "Caf\xE9"},
       nullptr,
       "Error: --release-notes: not valid UTF-8 (byte 0xe9 at offset 3)\n"},
      {"screenshot linked from outside",
       {"--bundle", "app.aab", "--screenshots-dir", "shots"},
       [this](const testsupport::TempDir& d) {
         ASSERT_EQ(
             ::symlink(home.Write("key.png", png(5)).c_str(), d.Join("shots/en-US/phoneScreenshots/03.png").c_str()),
             0);
       },
       "Error: refusing to follow symlink outside $DIR/shots: en-US/phoneScreenshots/03.png\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::TempDir dir{"vantor-release-case"};
    dir.Write("listings/en-US/title.txt", "My App\n");
    dir.Write("shots/en-US/phoneScreenshots/01.png", png(0));
    dir.Write("shots/en-US/phoneScreenshots/02.png", png(1));
    dir.Write("app.aab", "bundle bytes");
    if (tc.prepare) tc.prepare(dir);
    testsupport::ScopedCwd in(dir.Path());
    fake.ClearRequests();
    std::vector<std::string> args = {"release", "--package", "com.example.app"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    std::string want = tc.want;
    if (size_t at = want.find("$DIR"); at != std::string::npos) want.replace(at, 4, dir.Path());
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(APIRequests().empty()) << Log().front();
  }
}

// A link that stays inside the tree is followed as before.
TEST_F(ReleaseTest, FollowsLinksInsideTheTree) {
  work.Write("listings/shared/full.txt", "A long description");
  ASSERT_EQ(::symlink("../shared/full.txt", work.Join("listings/en-US/full_description.txt").c_str()), 0);
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab", "--listings-dir", "listings"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(textx::TrimSpace(APIRequests()[1].Body),
            R"({"fullDescription":"A long description","shortDescription":"","title":"My App"})");
}

TEST_F(ReleaseTest, PlanThatBreaksTheLimitsUploadsNothing) {
  // Six images on Play and three new files: refused before the bundle.
  std::string images;
  for (char ch = 'a'; ch < 'g'; ++ch) images += std::string(images.empty() ? "" : ",") + R"({"content":")" + ch + "\"}";
  ASSERT_FALSE(play.Seed(R"({"apps":{"com.example.app":{"listings":[{"language":"en-US","title":"T"}],)"
                         R"("images":{"en-US":{"phoneScreenshots":[)" +
                         images + "]}}}}}"));
  work.Write("shots/en-US/phoneScreenshots/03.png", png(2));
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab", "--screenshots-dir", "shots"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.substr(r.err.find("Error:")),
            "Error: [en-US/phoneScreenshots] would have 9 screenshots (6 already on Play, 3 new); Play accepts at most "
            "8. Release does not delete screenshots. Remove old screenshots with \"vantor images delete\" or \"vantor "
            "images delete-all\" in a separate edit, then run the release again\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Log().back(), "GET " + kEdit + "/edit-1/listings/en-US/phoneScreenshots");
  EXPECT_TRUE(fake.Uploads().empty());
  EXPECT_EQ(play.Edits()[0].Status, "open");  // left as it is
}

TEST_F(ReleaseTest, OnePhoneScreenshotIsTooFewExceptInADryRun) {
  ASSERT_EQ(::unlink(work.Join("shots/en-US/phoneScreenshots/02.png").c_str()), 0);
  const std::vector<std::string> args = {"release",           "--package", "com.example.app", "--bundle", "app.aab",
                                         "--screenshots-dir", "shots"};
  RunResult r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: [en-US/phoneScreenshots] would have 1 screenshot(s) (0 already on Play, 1 "
                               "new); Play requires at least 2 phone screenshots\n"));
  // No listing for en-US in the edit: its images are not asked for.
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdit, "GET " + kEdit + "/edit-1/listings"}));

  fake.ClearRequests();
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "--dry-run");
  RunResult d = Run(dry);
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_THAT(d.err, HasSubstr("[DRY RUN] Screenshots already on Play are not checked.\n"));
  EXPECT_EQ(d.out, R"({"editId":"","packageName":"com.example.app","screenshotsSkipped":0,"screenshotsUploaded":1,)"
                   R"("status":"completed","track":"internal","versionCode":0})"
                   "\n");
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(ReleaseTest, APKDraftWithNotesNameAndNoReview) {
  work.Write("app.apk", "apk bytes");
  RunResult r =
      Run({"release", "--package", "com.example.app", "--apk", "app.apk ", "--track", "beta", "--rollout", "0.1",
           "--status", "draft", "--version-name", "1.2 ", "--skip-metadata", "--listings-dir", "missing",
           "--release-notes", R"([{"Language":"de-DE","TEXT":"Neu","extra":1}])", "--changes-not-sent-for-review"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"editId":"edit-1","packageName":"com.example.app","status":"draft","track":"beta","versionCode":42})"
            "\n");
  // The file is opened by its trimmed path and named as typed.
  EXPECT_THAT(r.err, HasSubstr("Uploading APK: app.apk \nAPK uploaded: version code 42\n"));
  const auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[1].Path, kUpload + "/apks");
  EXPECT_EQ(textx::TrimSpace(reqs[2].Body),
            R"({"releases":[{"name":"1.2 ","releaseNotes":[{"language":"de-DE","text":"Neu"}],"status":"draft",)"
            R"("versionCodes":["42"]}],"track":"beta"})");
  EXPECT_EQ(reqs[4].Query.Get("changesNotSentForReview"), "true");
}

TEST_F(ReleaseTest, ForbiddenBundleUploadLeavesTheEditUncommitted) {
  fake.OnPrefix("POST", kUpload + "/bundles")
      .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission"));
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab"});
  EXPECT_EQ(r.code, 13);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to upload bundle: googleapi: Error 403: The caller does not have "
                               "permission"));
  EXPECT_THAT(r.err, HasSubstr("Hint: The service account lacks required permissions."));
  EXPECT_EQ(Log().back(), "POST " + kUpload + "/bundles");
  EXPECT_EQ(play.Edits()[0].Status, "open");
}

// A bundle sent in three chunks of 1000 bytes. A session that claims bytes never sent, an
// answer that names other bytes than the file's or no version code: the release stops
// before the track is configured and the edit stays open, uncommitted. The honest answer to
// the same file commits. An edit created without an id sends nothing further.
// The store creates no listing without a title: a locale it has none for, without title.txt,
// stops the release before any listing is patched or the bundle uploaded. A locale on the
// store is patched without one, its title kept.
TEST_F(ReleaseTest, ANewLocaleWithoutATitleStopsTheReleaseBeforeAnyChange) {
  work.Write("listings/de-DE/short_description.txt", "Kurz");
  const std::vector<std::string> args = {"release", "--package", "com.example.app", "--bundle", "app.aab",
                                         "--track", "internal",  "--listings-dir",  "listings"};
  RunResult r = Run(args);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: --listings-dir: de-DE has no listing on Google Play, and a new listing needs "
                               "a title: listings/de-DE/title.txt is missing\n"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdit, "GET " + kEdit + "/edit-1/listings"}));
  EXPECT_EQ(play.Edits().back().Status, "open");

  ASSERT_FALSE(play.Seed(R"({"apps":{"com.example.app":{"bundles":[{"versionCode":41}],)"
                         R"("listings":[{"language":"de-DE","title":"Mein"}]}}})"));
  r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("listingsUpdated":["de-DE","en-US"])"));
  EXPECT_EQ(jsonx::Marshal(play.State().Get("apps").Get("com.example.app").Get("listings")),
            R"([{"language":"de-DE","title":"Mein","shortDescription":"Kurz"},{"language":"en-US","title":"My App"}])");
}

// A dry run makes no edit and so cannot ask whether the store has a listing for a locale
// without a title: it says so, naming the locale, and does not report it updated.
TEST_F(ReleaseTest, ADryRunDoesNotReportANewLocaleWithoutATitleUpdated) {
  work.Write("listings/fr-FR/short_description.txt", "Court");
  work.Write("app.apk", "apk bytes");
  RunResult r =
      Run({"--dry-run", "release", "--package", "com.example.app", "--apk", "app.apk", "--listings-dir", "listings"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("[DRY RUN] Listings already on Play are not checked; a locale new to Play needs a "
                               "title, so the real run may refuse: fr-FR\n"));
  EXPECT_THAT(r.err, HasSubstr("Listing updated: en-US\n"));
  EXPECT_THAT(r.err, HasSubstr("[DRY RUN] Listing not checked: fr-FR\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Listing updated: fr-FR")));
  EXPECT_THAT(r.out, HasSubstr(R"("listingsUpdated":["en-US"])"));
  EXPECT_TRUE(APIRequests().empty());

  // The real run refuses it.
  r = Run({"release", "--package", "com.example.app", "--apk", "app.apk", "--listings-dir", "listings"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("fr-FR has no listing on Google Play, and a new listing needs a title"));
}

TEST_F(ReleaseTest, OnlyAnUploadTheServerHoldsWholeIsCommitted) {
  std::string bundle(3000, '\0');
  for (size_t i = 0; i < bundle.size(); ++i) bundle[i] = static_cast<char>(i * 7 % 251);
  work.Write("big.aab", bundle);
  const std::string own = hashx::Sum256Hex(bundle), other = hashx::Sum256Hex("other");
  UploadInChunksOf(1000);
  const std::string upload = "failed to upload bundle: googleapi: upload session answered ";
  struct Case {
    const char* name;
    int chunk;  // the chunk answered by failure (-1: none)
    FakeGoogle::Answer failure;
    std::string answer;  // the session's final answer ("": the model's own)
    std::string err;     // "": committed
  } cases[] = {
      {"complete after the first of three chunks", 0, FakeGoogle::JSON(R"({"versionCode":42})"), "",
       upload + "200 after only 1000 of 3000 bytes were sent"},
      {"a Range past what was sent", 0, FakeGoogle::Empty(308).WithHeader("Range", "bytes=0-40000000"), "",
       upload + "308 with Range \"bytes=0-40000000\", past the 1000 bytes sent of 3000"},
      {"other bytes",
       -1,
       {},
       R"({"versionCode":42,"sha256":")" + other + R"("})",
       "failed to upload bundle: the server stored other bytes than big.aab: SHA-256 " + other + ", expected " + own},
      {"no version code", -1, {}, R"({"sha256":")" + own + R"("})", "bundle upload answered without a version code"},
      {"the file's own digest", -1, {}, R"({"versionCode":42,"sha256":")" + own + R"("})", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake.ClearRequests();
    if (tc.chunk >= 0) fake.FailChunk(fake.ChunkRequests() + tc.chunk, tc.failure);
    if (!tc.answer.empty()) fake.OnRegex("POST", "/resumable/upload/.*/bundles").Reply(FakeGoogle::JSON(tc.answer));
    RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "big.aab"});
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    if (tc.err.empty()) {
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr(R"("versionCode":42)"));
      EXPECT_EQ(log.back(), "POST " + kEdit + "/" + play.Edits().back().Id + ":commit");
      EXPECT_EQ(play.Edits().back().Status, "committed");
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: " + tc.err + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Configuring track")));
    EXPECT_TRUE(textx::HasPrefix(log.back(), "PUT /_fake/upload/")) << log.back();
    EXPECT_EQ(play.Edits().back().Status, "open");
  }

  fake.ClearRequests();
  fake.On("POST", kEdit).Reply(FakeGoogle::JSON(R"({"expiryTimeSeconds":"1"})"));
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "big.aab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to create edit: edits.insert answered without an edit id\n"));
  EXPECT_EQ(Log(), std::vector<std::string>{"POST " + kEdit});
}

// A bundle that grows while its chunks are sent, and an answer that names its digest as a
// number: the release stops before the track is configured and the edit stays uncommitted.
TEST_F(ReleaseTest, AnUploadOfAFileThatChangedIsNotCommitted) {
  const std::string bundle(3000, '\7');
  const std::string path = work.Write("big.aab", bundle);
  UploadInChunksOf(1000);
  // The first chunk's arrival appends to the file; the last chunk is read after it.
  fake.Intercept([path](FakeGoogle::Request& r) -> std::optional<FakeGoogle::Answer> {
    if (r.Method == "PUT" && textx::HasPrefix(r.Header.Get("Content-Range"), "bytes 0-")) {
      std::FILE* f = std::fopen(path.c_str(), "ab");
      if (f != nullptr) {
        std::fputs("more", f);
        std::fclose(f);
      }
    }
    return std::nullopt;
  });
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "big.aab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to upload bundle: big.aab changed while it was uploaded: its size went "
                               "from 3000 to 3004 bytes\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Configuring track")));
  EXPECT_TRUE(textx::HasPrefix(Log().back(), "PUT /_fake/upload/")) << Log().back();
  EXPECT_EQ(play.Edits().back().Status, "open");

  fake.Intercept(nullptr);
  work.Write("big.aab", bundle);
  fake.OnRegex("POST", "/resumable/upload/.*/bundles").Reply(FakeGoogle::JSON(R"({"versionCode":42,"sha256":12345})"));
  r = Run({"release", "--package", "com.example.app", "--bundle", "big.aab"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to upload bundle: the server stored other bytes than big.aab: SHA-256 "
                               "12345, expected " +
                               hashx::Sum256Hex(bundle) + "\n"));
  EXPECT_EQ(play.Edits().back().Status, "open");
}

// A proxy in front of the API (or of the relay) forwards the bundle upload on the connection
// that created the edit, the server stores it, and the proxy closes the connection without
// its answer: the upload is not sent again, with or without retries, and the release fails.
TEST_F(ReleaseTest, UploadWhoseAnswerIsLostIsSentOnceAndFails) {
  fake.KeepConnectionsAlive();
  play.ServeRelay("team-token");
  struct Case {
    const char* name;
    int mode;
    const char* retries;  // "" for the default
  };
  const Case cases[] = {
      {"no retries", testsupport::kStandalone, "0"},
      {"default retries", testsupport::kStandalone, ""},
      {"through the relay", testsupport::kRelay, ""},
  };
  int edits = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string upload = kEdit + "/edit-" + std::to_string(++edits) + "/bundles?";
    testsupport::DroppingProxy proxy(fake.Port(), [](std::string_view method, std::string_view target) {
      return method == "POST" && target.find("/bundles?") != std::string_view::npos;
    });
    runner.mode = c.mode;
    if (c.mode == testsupport::kRelay) {
      runner.SetEnv("CORVANE_BACKEND_URL", proxy.URL())
          .SetEnv("CORVANE_TEAM_TOKEN", "team-token")
          .UnsetEnv("VANTOR_API_BASE_URL");
    } else {
      runner.SetEnv("VANTOR_API_BASE_URL", proxy.URL("/"));
    }
    if (*c.retries) {
      runner.SetEnv("VANTOR_MAX_RETRIES", c.retries);
    } else {
      runner.UnsetEnv("VANTOR_MAX_RETRIES");
    }
    const size_t uploads_before = fake.Uploads().size();

    RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab"});
    EXPECT_TRUE(proxy.Dropped());
    EXPECT_EQ(fake.Uploads().size(), uploads_before + 1);
    EXPECT_EQ(r.code, 1) << r.err;
    const bool relay = c.mode == testsupport::kRelay;
    const std::string host = relay ? "https://androidpublisher.googleapis.com" : proxy.URL();
    EXPECT_THAT(r.err, HasSubstr("Error: failed to upload bundle: Post \"" + host + "/upload" + upload));
    EXPECT_THAT(r.err, HasSubstr(std::string(relay ? "\": sent to Corvane, but no answer came: " : "\": ") +
                                 "the connection closed without an answer; the POST is not sent again, as the "
                                 "server may have acted on it\n"));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(ReleaseTest, WaitPollsInEditsOfItsOwnUntilTheReleaseShows) {
  const std::string poll = kEdit + "/edit-[23]/tracks/internal";
  fake.OnRegex("GET", poll)
      .Reply(FakeGoogle::JSON(R"({"track":"internal"})"))
      .Then(FakeGoogle::JSON(R"({"track":"internal","releases":[{"versionCodes":["7"],"status":"completed"},)"
                             R"({"versionCodes":["42"],"status":"inProgress"}]})"));
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab", "--rollout", "0.1", "--wait",
                     "--poll-interval", "1s"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Edit committed successfully\nWaiting for processing to complete (poll interval: "
                               "1s)...\n.Release is live with status: inProgress\n"));
  const auto edits = play.Edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0].Status, "committed");
  EXPECT_EQ(edits[1].Status, "deleted");
  EXPECT_EQ(edits[2].Status, "deleted");
}

// A poll whose edit comes back without an id is a failed check: nothing is asked of an edit
// of no name, and the next poll goes on.
TEST_F(ReleaseTest, WaitCountsAnEditWithoutAnIdAsAFailedCheck) {
  int inserts = 0;
  fake.Intercept([&inserts](FakeGoogle::Request& r) -> std::optional<FakeGoogle::Answer> {
    if (r.Method == "POST" && r.Path == kEdit && ++inserts == 2)
      return FakeGoogle::JSON(R"({"expiryTimeSeconds":"9"})");
    return std::nullopt;
  });
  RunResult r =
      Run({"release", "--package", "com.example.app", "--bundle", "app.aab", "--wait", "--poll-interval", "1ms"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("(poll interval: 1ms)...\nWarning: failed to check status: edits.insert answered "
                               "without an edit id\n.Release is live with status: completed\n"));
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
            (std::vector<std::string>{"POST " + kEdit, "POST " + kEdit, "GET " + kEdit + "/edit-2/tracks/internal",
                                      "DELETE " + kEdit + "/edit-2"}));
}

// A hang-up while the screenshots are read and hashed, before the first request, ends the
// run there: no request, no result.
TEST_F(ReleaseTest, AHangUpWhileScreenshotsAreHashedEndsTheRunBeforeAnyRequest) {
  const std::vector<std::string> args = {"release", "--package", "com.example.app",   "--bundle", "app.aab",
                                         "--track", "internal",  "--screenshots-dir", "shots"};
  // The first piece is the listing of the locales; the later ones are inside the hashing.
  for (int let_pass : {0, 3, 6}) {
    SCOPED_TRACE(let_pass);
    testsupport::SignalAtFirstPiece hang_up(SIGHUP, let_pass);
    RunResult r = Run(args);
    EXPECT_TRUE(hang_up.Sent());
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::HasSubstr("context canceled"));
    EXPECT_THAT(Log(), ::testing::IsEmpty());
  }
}

TEST_F(ReleaseTest, InterruptDuringTheWaitEndsPromptlyAfterTheCommit) {
  std::thread interrupter = testsupport::InterruptWhen(
      [this] { return !fake.RequestsTo("POST", kEdit + "/edit-1:commit").empty(); }, std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  RunResult r =
      Run({"release", "--package", "com.example.app", "--bundle", "app.aab", "--wait", "--poll-interval", "1m"});
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("Waiting for processing to complete (poll interval: 1m0s)...\nError: context canceled\n"));
  EXPECT_EQ(play.Edits()[0].Status, "committed");
}

// Interrupted while the commit waits for its answer: the server may have committed the edit,
// and the message says so, as it does for a connection that closed.
TEST_F(ReleaseTest, AnInterruptedCommitSaysTheServerMayHaveAppliedIt) {
  testsupport::StallGate gate;
  fake.On("POST", kEdit + "/edit-1:commit").Handle(gate.Hold(FakeGoogle::JSON(R"({"id":"edit-1"})")));
  std::thread interrupter =
      testsupport::InterruptWhen([this] { return !fake.RequestsTo("POST", kEdit + "/edit-1:commit").empty(); });
  RunResult r = Run({"release", "--package", "com.example.app", "--bundle", "app.aab"});
  interrupter.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Committing edit...\nError: commit failed: context canceled; the POST is not sent "
                               "again, as the server may have acted on it\n"));
  EXPECT_EQ(r.out, "");
}

// A caller's test can put its own workflow behind Execute through the service slot; the
// handler's own checks still run first.
TEST_F(ReleaseTest, ExecuteIsReplaceableThroughTheServiceSlot) {
  ReleaseOptions seen;
  runner.hook = [&seen](runtime::Runtime& rt) {
    rt.serviceFactories.Set<Executor>([&seen](const ctx::Context&) -> errs::Result<std::shared_ptr<Executor>> {
      return std::make_shared<Executor>(Executor{[&seen](const ctx::Context&, ReleaseOptions o) {
        seen = std::move(o);
        return errs::Result<jsonx::Value>(jsonx::Value::EmptyObject().AppendMember("fake", true));
      }});
    });
  };
  RunResult r = Run({"release", "--bundle", "app.aab", "--track", "beta", "--wait"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"fake\":true}\n");
  EXPECT_EQ(seen.Bundle, "app.aab");
  EXPECT_EQ(seen.Track, "beta");
  EXPECT_EQ(seen.Status, "completed");
  EXPECT_EQ(seen.PollInterval, std::chrono::seconds(10));
  EXPECT_TRUE(seen.Wait);
  EXPECT_EQ(Run({"release", "--bundle", "app.aab", "--rollout", "2"}).code, 1);
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(ReleaseTest, MainPathThroughTheRelay) {
  play.ServeRelay("team-token");
  runner.mode = testsupport::kRelay;
  runner.SetEnv("CORVANE_BACKEND_URL", fake.URL())
      .SetEnv("CORVANE_TEAM_TOKEN", "team-token")
      .UnsetEnv("VANTOR_API_BASE_URL");  // the Google host, reached through the relay
  RunResult r = Run(kFullRelease);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr(R"("screenshotsUploaded":2,"status":"inProgress","track":"internal","versionCode":42})"));
  const auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 10u);
  EXPECT_EQ(reqs[4].Path, "/api/teams/self/google-play/relay/androidpublisher.googleapis.com" + kUpload + "/bundles");
  EXPECT_EQ(play.Edits()[0].Status, "committed");
}

}  // namespace
}  // namespace vantor::cli::release
