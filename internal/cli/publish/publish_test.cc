// publish track end to end against the fake Play model: the gate's refusals, the argument
// errors, and a run that publishes and prints the report beside the release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/validate/readiness_fixture_test.h"

namespace vantor::cli::publish {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RunResult;
using validate::readinesstest::kEdits;

// Every rule of the inventory passes.
constexpr const char* kCompleteInventory = R"({
  "privacyPolicyUrl":"https://example.com/privacy","supportEmail":"support@example.com","ads":"no",
  "appAccess":"all-accessible","targetAudience":["18+"],"contentRatingStatus":"complete",
  "dataSafetyStatus":"complete","category":"PRODUCTIVITY","tags":["notes"],"initialCountries":["US"],
  "declarations":{"financial-features":"not-applicable","health":"not-applicable","news":"complete"},
  "policyDeclarationsReviewed":true,
  "sensitivePermissions":[{"name":"android.permission.CAMERA","status":"complete"}],
  "sensitivePermissionsReviewed":true})";

class PublishTrackTest : public validate::readinesstest::ReadinessCommandTest {
 protected:
  PublishTrackTest() {
    work.Write("complete.json", kCompleteInventory);
    // The internal track carries a completed release and the app has a listing, so the remote
    // group raises no warning.
    EXPECT_FALSE(play.Seed(R"({"apps":{"com.acme.app":{
        "tracks":[{"track":"internal","releases":[{"status":"completed","versionCodes":["3"]}]}],
        "listings":[{"language":"en-US","title":"Acme"}]}}})"));
  }

  static std::vector<std::string> keys(const jsonx::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.members()) out.push_back(k);
    return out;
  }
};

TEST_F(PublishTrackTest, PublishesWhenTheReportHoldsNoBlockingIssue) {
  RunResult r = Run({"publish", "track", "--package", "com.acme.app", "--bundle", "app.aab", "--track", "internal"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const jsonx::Value record = json(r.out);
  EXPECT_EQ(keys(record), (std::vector<std::string>{"packageName", "preflight", "published", "release", "track"}));
  EXPECT_TRUE(record.Get("published").bool_value());
  EXPECT_EQ(record.Get("track").string_value(), "internal");
  EXPECT_EQ(record.Get("preflight").Get("track").string_value(), "internal");
  EXPECT_THAT(r.err, Not(HasSubstr("Readiness complete")));
}

TEST_F(PublishTrackTest, BlockingReportStopsBeforeTheRelease) {
  RunResult r = Run({"publish", "track", "--package", "com.acme.app", "--bundle", "other.aab", "--track", "internal"});
  EXPECT_EQ(r.code, 1);
  const jsonx::Value record = json(r.out);
  EXPECT_FALSE(record.Get("published").bool_value());
  EXPECT_EQ(record.Find("release"), nullptr);
  EXPECT_EQ(record.Get("preflight").Get("summary").Get("blocking").number_text(), "1");
  EXPECT_THAT(r.err, Not(HasSubstr("Error:")));  // a reported error: the record said it all
  // Only the report's temporary edit: no upload and no second edit.
  EXPECT_EQ(Log(), (std::vector<std::string>{"POST " + kEdits, "GET " + kEdits + "/edit-1/tracks",
                                             "GET " + kEdits + "/edit-1/listings", "DELETE " + kEdits + "/edit-1"}));
}

TEST_F(PublishTrackTest, StrictRefusesWarningsAndPassesWithACompleteInventory) {
  RunResult without = Run({"publish", "track", "--package", "com.acme.app", "--bundle", "app.aab", "--track",
                           "internal", "--release-notes", "Fixes", "--strict"});
  EXPECT_EQ(without.code, 1);
  EXPECT_FALSE(json(without.out).Get("published").bool_value());
  EXPECT_EQ(json(without.out).Get("preflight").Get("summary").Get("warnings").number_text(), "1");

  RunResult with = Run({"publish", "track", "--package", "com.acme.app", "--bundle", "app.aab", "--track", "internal",
                        "--release-notes", "Fixes", "--strict", "--app-content", "@complete.json"});
  ASSERT_EQ(with.code, 0) << with.err << with.out;
  const jsonx::Value record = json(with.out);
  EXPECT_TRUE(record.Get("published").bool_value());
  EXPECT_EQ(record.Get("preflight").Get("summary").Get("warnings").number_text(), "0");
}

TEST_F(PublishTrackTest, ArgumentErrorsComeBeforeAnyFileOrRequest) {
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  } cases[] = {
      {{}, "Error: either --bundle or --apk is required"},
      {{"--bundle", " "}, "Error: either --bundle or --apk is required"},
      {{"--bundle", "missing.aab", "--apk", "missing.apk"}, "Error: use either --bundle or --apk, not both"},
      {{"--bundle", "app.aab", "--rollout", "1.5"}, "Error: --rollout must be between 0.0 and 1.0"},
      {{"--bundle", "app.aab", "--status", "inProgress"},
       "Error: an inProgress release needs --rollout strictly between 0 and 1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"publish", "track", "--package", "com.acme.app"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << c.error;
    EXPECT_THAT(r.err, HasSubstr(c.error));
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(PublishTrackTest, TrackWithBlanksIsJudgedAndReleasedTrimmedButRecordedAsTyped) {
  RunResult r = Run({"publish", "track", "--package", "com.acme.app", "--bundle", "app.aab", "--track", " internal "});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  const jsonx::Value record = json(r.out);
  EXPECT_EQ(record.Get("track").string_value(), " internal ");
  EXPECT_EQ(record.Get("preflight").Get("track").string_value(), "internal");
  EXPECT_TRUE(record.Get("published").bool_value());
}

}  // namespace
}  // namespace vantor::cli::publish
