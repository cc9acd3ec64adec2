// The readiness commands end to end: the offline report, the remote group against the fake
// Play model, artifact and local checks, the app-content command, the legacy validators and
// the publish gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "internal/cli/validate/legacy.h"
#include "internal/cli/validate/readiness_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::validate {
namespace {

using readinesstest::kEdits;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::FakeGoogle;
using testsupport::RunResult;

class ReadinessTest : public readinesstest::ReadinessCommandTest {
 protected:
  // "id state" of every check of a report.
  static std::vector<std::string> checks(const jsonx::Value& report) {
    std::vector<std::string> out;
    for (const auto& c : report.Get("checks").items()) {
      out.push_back(c.Get("id").string_value() + " " + c.Get("state").string_value());
    }
    return out;
  }

  static const jsonx::Value* check(const jsonx::Value& report, const std::string& id) {
    for (const auto& c : report.Get("checks").items()) {
      if (c.Get("id").string_value() == id) return &c;
    }
    return nullptr;
  }
};

TEST_F(ReadinessTest, OfflineReportWithoutInputs) {
  RunResult r = Run({"validate", "--offline"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Readiness complete: 0 blocking, 3 warning, 3 info, 2 manual follow-up\n");
  const jsonx::Value report = json(r.out);
  EXPECT_EQ(checks(report),
            (std::vector<std::string>{"artifact-not-provided warning", "local-listings-skipped info",
                                      "local-screenshots-skipped info", "release-notes-not-provided warning",
                                      "app-content-inventory-not-provided warning", "remote-checks-skipped info",
                                      "manual-data-safety manual", "manual-policy-review manual"}));
  EXPECT_EQ(jsonx::EncodeLine(report.Get("summary")),
            "{\"blocking\":0,\"warnings\":3,\"info\":3,\"manual\":2,\"ready\":true}\n");

  RunResult strict = Run({"validate", "--offline", "--strict"});
  EXPECT_EQ(strict.code, 1);
  EXPECT_THAT(strict.err, Not(HasSubstr("Error:")));

  RunResult bare = Run({"validate"});
  EXPECT_EQ(bare.code, 2);
  EXPECT_THAT(bare.err, HasSubstr("vantor validate --package <name> [flags]"));
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(ReadinessTest, RemoteGroupReadsInATemporaryEditAndDeletesIt) {
  ASSERT_FALSE(play.Seed(R"({"apps":{"com.acme.app":{
      "tracks":[{"track":"production","releases":[
        {"status":"statusUnspecified"},
        {"status":"inProgress","userFraction":0.1,"versionCodes":["100"],
         "releaseNotes":[{"language":"en-US","text":""}]}]}],
      "listings":[{"language":"en-US","title":"Acme"}]}}})"));
  work.Write("listings/en-US/title.txt", "Acme");
  work.Write("listings/en-US/short_description.txt", "A short description of the app");
  work.Write("listings/en-US/full_description.txt", "A full description of the app that says what it does.");
  RunResult r = Run({"validate", "--package", "com.acme.app", "--bundle", "app.aab", "--listings-dir", "listings"});
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdits, "GET " + kEdits + "/edit-1/tracks",
                                             "GET " + kEdits + "/edit-1/listings", "DELETE " + kEdits + "/edit-1"}));
  const jsonx::Value report = json(r.out);
  const jsonx::Value* active = check(report, "target-track-active-release");
  ASSERT_NE(active, nullptr) << r.out;
  EXPECT_EQ(active->Get("state").string_value(), "warning");
  EXPECT_EQ(jsonx::EncodeLine(active->Get("details")), "{\"userFraction\":0.1,\"versionCodes\":[\"100\"]}\n");
  ASSERT_NE(check(report, "release-notes-empty"), nullptr) << r.out;
  EXPECT_EQ(check(report, "release-notes-empty")->Get("state").string_value(), "warning");
  EXPECT_NE(check(report, "remote-play-state-fetched"), nullptr);
  EXPECT_NE(check(report, "remote-listings-found"), nullptr);

  // Letter case counts in the track name.
  fake.On("GET", kEdits + "/edit-2/tracks").Reply(FakeGoogle::JSON(R"({"tracks":[{"track":"Production"}]})"));
  RunResult cased = Run({"validate", "--package", "com.acme.app", "--track", "production"});
  const jsonx::Value casedReport = json(cased.out);
  const jsonx::Value* missing = check(casedReport, "target-track-missing");
  ASSERT_NE(missing, nullptr) << cased.out;
  EXPECT_EQ(missing->Get("message").string_value(),
            "Target track \"production\" does not currently exist in Play state.");
}

TEST_F(ReadinessTest, RemoteFailureIsBlockingAndTheEditIsStillDeleted) {
  ASSERT_FALSE(play.Seed(R"({"apps":{"com.acme.app":{}}})"));
  fake.On("GET", kEdits + "/edit-1/tracks")
      .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  RunResult r = Run({"validate", "--package", "com.acme.app"});
  EXPECT_EQ(r.code, 1);
  const jsonx::Value report = json(r.out);
  const jsonx::Value* unavailable = check(report, "remote-play-state-unavailable");
  ASSERT_NE(unavailable, nullptr) << r.out;
  EXPECT_EQ(unavailable->Get("state").string_value(), "blocking");
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdits, "GET " + kEdits + "/edit-1/tracks",
                                             "DELETE " + kEdits + "/edit-1"}))
      << r.out;

  // A refused insert leaves nothing to delete, and its error is reported as the API gave it.
  fake.ClearRequests();
  fake.On("POST", kEdits).Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  RunResult refused = Run({"validate", "--package", "com.acme.app"});
  EXPECT_EQ(refused.code, 1);
  const jsonx::Value refused_report = json(refused.out);
  const jsonx::Value* insert_failed = check(refused_report, "remote-play-state-unavailable");
  ASSERT_NE(insert_failed, nullptr) << refused.out;
  EXPECT_THAT(insert_failed->Get("message").string_value(),
              ::testing::StartsWith("Play state could not be fetched: googleapi: Error 403"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdits}));
}

// A dry run opens no edit to read the Play state through: the remote group says it was not
// read and blocks nothing, and no request goes to the app's edits.
TEST_F(ReadinessTest, ADryRunReportsThePlayStateAsNotRead) {
  ASSERT_FALSE(play.Seed(R"({"apps":{"com.acme.app":{"tracks":[{"track":"production"}]}}})"));
  for (const char* word : {"validate", "submission"}) {
    std::vector<std::string> args = {"--dry-run", "validate", "--package", "com.acme.app"};
    if (std::string(word) == "submission") args.insert(args.begin() + 2, "submission");
    SCOPED_TRACE(word);
    fake.ClearRequests();
    RunResult r = Run(args);
    // submission reads ./metadata, which this directory lacks: its local checks block.
    if (std::string(word) == "validate") {
      EXPECT_EQ(r.code, 0) << r.err << r.out;
    }
    const jsonx::Value report = json(r.out);
    EXPECT_EQ(check(report, "remote-play-state-unavailable"), nullptr) << r.out;
    const jsonx::Value* not_read = check(report, "remote-checks-dry-run");
    ASSERT_NE(not_read, nullptr) << r.out;
    EXPECT_EQ(not_read->Get("state").string_value(), "info");
    EXPECT_EQ(not_read->Get("section").string_value(), "remote");
    EXPECT_EQ(not_read->Get("message").string_value(),
              "Remote Play checks were not made: a dry run cannot read through an edit it does not open.");
    EXPECT_TRUE(Log().empty());
  }
}

TEST_F(ReadinessTest, ArtifactChecks) {
  RunResult other = Run({"validate", "--offline", "--package", "com.acme.app", "--bundle", "other.aab"});
  EXPECT_EQ(other.code, 1);
  const jsonx::Value otherReport = json(other.out);
  const jsonx::Value* mismatch = check(otherReport, "artifact-package-mismatch");
  ASSERT_NE(mismatch, nullptr) << other.out;
  EXPECT_EQ(mismatch->Get("state").string_value(), "blocking");
  EXPECT_EQ(mismatch->Get("message").string_value(),
            "Artifact package \"com.other\" does not match requested package \"com.acme.app\".");

  RunResult clean = Run({"validate", "--offline", "--package", "com.acme.app", "--bundle", "app.aab"});
  const jsonx::Value cleanReport = json(clean.out);
  const jsonx::Value* complete = check(cleanReport, "artifact-preflight-complete");
  ASSERT_NE(complete, nullptr) << clean.out;
  EXPECT_EQ(cleanReport.Get("artifact").string_value(), "app.aab");
  const jsonx::Value& d = complete->Get("details");
  EXPECT_EQ(d.Get("format").string_value(), "aab");
  EXPECT_EQ(d.Get("package").string_value(), "com.acme.app");
  EXPECT_EQ(jsonx::EncodeLine(d.Get("versionCode")), "7\n");
  EXPECT_EQ(d.Get("versionName").string_value(), "1.2");
  EXPECT_EQ(jsonx::EncodeLine(d.Get("minSdk")), "24\n");
  EXPECT_EQ(jsonx::EncodeLine(d.Get("targetSdk")), "36\n");
  EXPECT_NE(d.Find("size"), nullptr);

  // Offline without a package, the artifact supplies it.
  RunResult nopkg = Run({"validate", "--offline", "--bundle", "other.aab"});
  EXPECT_EQ(json(nopkg.out).Get("packageName").string_value(), "com.other");

  RunResult plain = Run({"validate", "--offline", "--package", "com.acme.app", "--bundle", "plain.aab"});
  EXPECT_EQ(plain.code, 1);
  const jsonx::Value plainReport = json(plain.out);
  const jsonx::Value* failed = check(plainReport, "artifact-preflight-failed");
  ASSERT_NE(failed, nullptr) << plain.out;
  EXPECT_EQ(failed->Get("state").string_value(), "blocking");
  EXPECT_THAT(failed->Get("message").string_value(), HasSubstr("Offline artifact preflight could not run: "));
  EXPECT_TRUE(APIRequests().empty());
}

// A termination while the artifact is scanned ends the run there: a failure and no report.
TEST_F(ReadinessTest, ATerminationWhileTheArtifactIsScannedEndsTheRunWithoutAReport) {
  testsupport::SignalAtFirstPiece term(SIGTERM);
  RunResult r = Run({"validate", "--offline", "--package", "com.acme.app", "--bundle", "app.aab"});
  EXPECT_TRUE(term.Sent());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("context canceled"));
}

TEST_F(ReadinessTest, LocalListingAndScreenshotChecks) {
  work.Write("listings/en-US/title.txt", "");
  work.Write("listings/en-US/short_description.txt", "Short");
  work.Write("shots/en-US/phoneScreenshots/1.png", "a");
  for (int i = 0; i < 9; ++i) work.Write("shots/en-US/tenInchScreenshots/" + std::to_string(i) + ".png", "same");
  RunResult r = Run({"validate", "--offline", "--listings-dir", "listings", "--screenshots-dir", "shots"});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> got;
  const jsonx::Value report = json(r.out);
  for (const auto& c : report.Get("checks").items()) {
    const std::string id = c.Get("id").string_value();
    if (id == "required-title" || id == "title-empty" || id == "local-screenshots-count") {
      got.push_back(id + " " + c.Get("field").string_value() + " " + c.Get("state").string_value());
    }
  }
  EXPECT_EQ(got, (std::vector<std::string>{"required-title title blocking", "title-empty title blocking",
                                           "local-screenshots-count phoneScreenshots warning",
                                           "local-screenshots-count tenInchScreenshots blocking"}));

  // A metadata directory alone runs the legacy screenshot validator.
  work.Write("meta/en-US/title.txt", "Acme");
  work.Write("meta/en-US/images/phoneScreenshots/1.png", "a");
  work.Write("meta/en-US/images/phoneScreenshots/2.png", "b");
  RunResult legacy = Run({"validate", "--offline", "--dir", "meta"});
  const jsonx::Value legacyReport = json(legacy.out);
  const jsonx::Value* passed = check(legacyReport, "legacy-validation-passed");
  ASSERT_NE(passed, nullptr) << legacy.out;
  EXPECT_EQ(passed->Get("section").string_value(), "media");
  EXPECT_EQ(passed->Get("message").string_value(), "media checks passed.");
}

// A text saved in another encoding is named by the report and by the legacy validator; its
// bytes are not counted as a title.
TEST_F(ReadinessTest, ListingTextsThatAreNotUTF8) {
  work.Write("listings/en-US/title.txt", std::string("M\0y\0 \0A\0p\0p\0", 12));  // UTF-16 without its mark
  RunResult r = Run({"validate", "--offline", "--listings-dir", "listings"});
  EXPECT_EQ(r.code, 1);
  const jsonx::Value report = json(r.out);
  const jsonx::Value* unreadable = check(report, "local-listings-unreadable");
  ASSERT_NE(unreadable, nullptr) << r.out;
  EXPECT_EQ(unreadable->Get("state").string_value(), "blocking");
  EXPECT_EQ(unreadable->Get("message").string_value(),
            "Local listings could not be parsed: failed to parse locale en-US: failed to read title.txt: not UTF-8 "
            "text (a zero byte at offset 1, as in UTF-16); save the file as UTF-8");
  EXPECT_EQ(check(report, "title-empty"), nullptr);

  work.Write("listings/en-US/title.txt", "Caf\xE9");  // Latin-1
  RunResult latin1 = Run({"validate", "--offline", "--listings-dir", "listings"});
  const jsonx::Value latin1_report = json(latin1.out);
  ASSERT_NE(check(latin1_report, "local-listings-unreadable"), nullptr) << latin1.out;
  EXPECT_THAT(check(latin1_report, "local-listings-unreadable")->Get("message").string_value(),
              HasSubstr("failed to read title.txt: not valid UTF-8 (byte 0xe9 at offset 3)"));

  work.Write("meta/en-US/title.txt", std::string("M\0y\0 \0A\0p\0p\0", 12));
  work.Write("meta/en-US/short_description.txt", "Short");
  RunResult legacy = Run({"validate", "listing", "--dir", "meta"});
  EXPECT_THAT(legacy.out, HasSubstr(R"("errors":["[en-US] Title contains invalid UTF-8"])"));
}

// validate listing judges the icon as the uploaders and the readiness report do: by its bytes.
TEST_F(ReadinessTest, TheIconIsJudgedByItsBytes) {
  work.Write("meta/en-US/title.txt", "App");
  work.Write("meta/en-US/short_description.txt", "Short");
  work.Write("meta/en-US/images/icon.png", preflight::fixtures::PNG(512, 512));
  RunResult r = Run({"validate", "listing", "--dir", "meta"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr(R"({"valid":true,)")) << r.out;

  work.Write("meta/en-US/images/icon.png", preflight::fixtures::JPEG(512, 512));
  r = Run({"validate", "listing", "--dir", "meta"});
  EXPECT_EQ(r.code, 0);
  EXPECT_THAT(r.out, HasSubstr(R"({"valid":false,"errors":["[en-US] icon must be a PNG, found jpeg"])")) << r.out;

  work.Write("meta/en-US/images/icon.png", "<html>Error 404</html>");
  r = Run({"validate", "listing", "--dir", "meta"});
  EXPECT_THAT(r.out, HasSubstr(R"("errors":["[en-US] icon must be a PNG, found no image"])")) << r.out;
}

TEST_F(ReadinessTest, AppContentAndSubmissionCommands) {
  work.Write("inv.json", R"({"unknown":1})");
  RunResult invalid = Run({"validate", "app-content", "--json", "@inv.json"});
  EXPECT_EQ(invalid.code, 1);
  EXPECT_EQ(checks(json(invalid.out)), std::vector<std::string>{"app-content-inventory-invalid blocking"});

  work.Write("two.json", "{} {}");
  RunResult two = Run({"validate", "--offline", "--app-content", "@two.json"});
  EXPECT_THAT(check(json(two.out), "app-content-inventory-invalid")->Get("message").string_value(),
              HasSubstr("unexpected trailing JSON value"));

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } usage[] = {
      {{"validate", "app-content", "--json", "@inv.json", "extra"}, "Error: unexpected arguments: extra"},
      {{"validate", "app-content", "extra", "--json", "x"}, "Error: unexpected arguments: extra --json x"},
      {{"validate", "app-content"}, "Error: --json is required"},
  };
  for (const Case& c : usage) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, HasSubstr(c.error));
    EXPECT_THAT(r.err, HasSubstr("vantor validate app-content --json"));
  }

  RunResult submission = Run({"validate", "submission", "--offline"});
  EXPECT_EQ(submission.code, 1);
  EXPECT_NE(check(json(submission.out), "local-listings-unreadable"), nullptr) << submission.out;
}

TEST_F(ReadinessTest, LegacyValidators) {
  RunResult zip = Run({"validate", "bundle", "--file", "app.zip"});
  EXPECT_EQ(zip.code, 0);
  EXPECT_THAT(zip.out, HasSubstr(R"({"valid":true,"warnings":["File does not have .aab extension"],"details":{)"));
  RunResult missing = Run({"validate", "bundle", "--file", "nope.aab"});
  EXPECT_EQ(missing.code, 0);
  EXPECT_THAT(missing.out, HasSubstr(R"("valid":false,"errors":["File not found: nope.aab"])"));
  RunResult none = Run({"validate", "bundle"});
  EXPECT_EQ(none.code, 1);
  EXPECT_THAT(none.err, HasSubstr("Error: --file is required"));

  work.Write("meta/en-US/title.txt", std::string(31, 'a'));
  work.Write("meta/en-US/listing.json", R"({"title":"ok"})");
  RunResult listing = Run({"validate", "listing", "--dir", "meta", "--format", "JSON"});
  EXPECT_EQ(listing.code, 0);
  EXPECT_THAT(listing.out, HasSubstr("[en-US] Title too long: 31/30 characters"));

  for (int i = 0; i < 9; ++i) work.Write("meta/en-US/images/phoneScreenshots/" + std::to_string(i) + ".PNG", "x");
  RunResult shots = Run({"validate", "screenshots", "--dir", "meta"});
  EXPECT_EQ(shots.code, 0);
  EXPECT_THAT(shots.out, HasSubstr("[en-US] phoneScreenshots has 9 screenshots (maximum: 8)"));
  work.Write("meta/de-DE/images/tvScreenshots", "a file where a folder belongs");
  RunResult unreadable = Run({"validate", "screenshots", "--dir", "meta", "--locale", "de-DE"});
  EXPECT_THAT(unreadable.out, HasSubstr(R"("warnings":["[de-DE] Cannot read tvScreenshots: open )"
                                        R"(meta/de-DE/images/tvScreenshots: not a directory"])"));
  RunResult no_dir = Run({"validate", "listing", "--dir", "absent"});
  EXPECT_EQ(no_dir.code, 0);
  EXPECT_THAT(no_dir.out, HasSubstr(R"({"valid":false,"errors":["Cannot read directory: open absent: no such file )"
                                    R"(or directory"]})"));

  EXPECT_EQ(formatBytes(1536), "1.5 KB");
  EXPECT_EQ(formatBytes(1048576), "1.0 MB");
  EXPECT_EQ(formatBytes(1023), "1023 B");
}

}  // namespace
}  // namespace vantor::cli::validate
