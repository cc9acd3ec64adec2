// The rollout commands against the stateful fake Play model: the one request sequence, the
// release sent back whole, and every refusal with how far the run got before it.
#include "internal/cli/rollout/rollout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::rollout {
namespace {

using ::testing::HasSubstr;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kEdits = leaf::kApps + "p/edits";

// A staged release with a name, release notes and country targeting.
constexpr const char* kStaged =
    R"({"name":"1.0","versionCodes":["100"],"status":"inProgress","userFraction":0.1,)"
    R"("releaseNotes":[{"language":"en-US","text":"Fixes"}],"countryTargeting":{"countries":["US","DE"]}})";

class RolloutTest : public leaf::PlayCommandTest {
 protected:
  // The production track of app p holds these releases (a JSON list's members).
  void SeedProduction(const std::string& releases) {
    ASSERT_FALSE(play.Seed(R"({"apps":{"p":{"tracks":[{"track":"production","releases":[)" + releases + "]}]}}}"));
  }

  RunResult Rollout(std::vector<std::string> args) {
    args.insert(args.begin(), {"rollout"});
    args.insert(args.end(), {"--package", "p"});
    return Run(args);
  }

  // "METHOD path" of every request, token grants left out.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Method + " " + r.Path);
    return out;
  }

  // The release list of the one track update sent; "" when none was sent.
  std::string SentReleases() const {
    auto puts = fake.RequestsTo("PUT", kEdits);
    if (puts.size() != 1) return "";
    auto body = jsonx::Parse(puts[0].Body);
    return body.ok() ? jsonx::Marshal(body->Get("releases")) : "";
  }

  testsupport::FakePlay play{fake};
};

TEST_F(RolloutTest, UpdateSendsTheWholeReleaseBackInItsOwnEdit) {
  SeedProduction(kStaged);
  RunResult r = Rollout({"update", "--rollout", "0.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"editId":"edit-1","packageName":"p","rolloutFraction":0.5,"status":"inProgress",)"
                   R"("track":"production","versionCodes":["100"]})"
                   "\n");
  EXPECT_EQ(r.err,
            "Creating edit...\nGetting current track state...\nUpdating rollout status to: inProgress\n"
            "Validating edit...\nCommitting edit...\nRollout updated successfully\n");
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"POST " + kEdits, "GET " + kEdits + "/edit-1/tracks/production",
                                      "PUT " + kEdits + "/edit-1/tracks/production",
                                      "POST " + kEdits + "/edit-1:validate", "POST " + kEdits + "/edit-1:commit"}));
  EXPECT_EQ(textx::TrimSpace(fake.RequestsTo("PUT", kEdits)[0].Body),
            R"({"releases":[{"countryTargeting":{"countries":["US","DE"]},"name":"1.0",)"
            R"("releaseNotes":[{"language":"en-US","text":"Fixes"}],"status":"inProgress","userFraction":0.5,)"
            R"("versionCodes":["100"]}],"track":"production"})");
  EXPECT_EQ(fake.RequestsTo("POST", kEdits + "/edit-1:commit")[0].RawQuery.find("changesNotSentForReview"),
            std::string::npos);
  EXPECT_EQ(play.Edits()[0].Status, "committed");
}

TEST_F(RolloutTest, EachActionChangesTheOneEligibleRelease) {
  struct Case {
    std::string releases;
    std::vector<std::string> args;
    std::string sent;    // the release list of the PUT
    std::string result;  // the printed status and fraction
  } cases[] = {
      // Completion drops the fraction and the country targeting and prints no fraction.
      {kStaged,
       {"complete"},
       R"([{"name":"1.0","releaseNotes":[{"language":"en-US","text":"Fixes"}],"status":"completed",)"
       R"("versionCodes":["100"]}])",
       R"("status":"completed")"},
      {kStaged,
       {"update", "--rollout", "1"},
       R"([{"name":"1.0","releaseNotes":[{"language":"en-US","text":"Fixes"}],"status":"completed",)"
       R"("versionCodes":["100"]}])",
       R"("status":"completed")"},
      {R"({"versionCodes":["7"],"status":"halted","userFraction":0.2})",
       {"resume"},
       R"([{"status":"inProgress","userFraction":0.2,"versionCodes":["7"]}])",
       R"("rolloutFraction":0.2,"status":"inProgress")"},
      {R"({"versionCodes":["7"],"status":"halted","userFraction":0.2})",
       {"resume", "--rollout", "0.25"},
       R"([{"status":"inProgress","userFraction":0.25,"versionCodes":["7"]}])",
       R"("rolloutFraction":0.25,"status":"inProgress")"},
      {R"({"versionCodes":["7"],"status":"inProgress","userFraction":0.3},{"versionCodes":["6"],"status":"completed"})",
       {"halt"},
       R"([{"status":"halted","userFraction":0.3,"versionCodes":["7"]}])",
       R"("rolloutFraction":0.3,"status":"halted")"},
      // Without a staged or halted release, halt takes the completed one.
      {R"({"versionCodes":["6"],"status":"completed"},{"versionCodes":["8"],"status":"draft"})",
       {"halt"},
       R"([{"status":"halted","versionCodes":["6"]}])",
       R"("status":"halted")"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.args[0] + " over " + tc.releases);
    fake.ClearRequests();
    SeedProduction(tc.releases);
    RunResult r = Rollout(tc.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(SentReleases(), tc.sent);
    EXPECT_THAT(r.out, HasSubstr(tc.result + R"(,"track":"production")"));
  }
}

TEST_F(RolloutTest, RefusalsSayWhyAndStopWhereTheyAre) {
  constexpr const char* kHalted = R"({"versionCodes":["7"],"status":"halted","userFraction":0.2})";
  struct Case {
    std::string releases;
    std::vector<std::string> args;
    std::string err;
    size_t requests;  // 0: refused before the edit; 2: after reading the track
  } cases[] = {
      {kStaged, {"update"}, "--rollout must be between 0.0 and 1.0", 0},
      {kStaged, {"update", "--rollout", "1.5"}, "--rollout must be between 0.0 and 1.0", 0},
      {kStaged, {"update", "--rollout", "NaN"}, "--rollout must be between 0.0 and 1.0", 0},
      {kStaged, {"halt", "--output", "xml"}, "unsupported output format: xml", 0},
      {kStaged,
       {"resume", "--rollout", "NaN"},
       "--rollout must be finite and between 0 and 1; use rollout complete for 100%",
       0},
      {kStaged,
       {"resume", "--rollout", "-Inf"},
       "--rollout must be finite and between 0 and 1; use rollout complete for 100%",
       0},
      {kStaged, {"update", "--rollout", "0.05"}, "--rollout must be greater than the current fraction 0.1", 2},
      {kStaged, {"update", "--rollout", "0.1"}, "--rollout must be greater than the current fraction 0.1", 2},
      {kHalted, {"resume", "--rollout", "0.1"}, "--rollout cannot decrease the current fraction 0.2", 2},
      {kStaged,
       {"resume"},
       "the staged release in production track is not halted; use rollout update to change the fraction",
       2},
      {R"({"versionCodes":["7"],"status":"halted"})",
       {"resume"},
       "the halted release in production track has no rollout fraction; use --rollout <fraction> to resume a staged "
       "rollout, or rollout complete to release to all users",
       2},
      {R"({"versionCodes":["7"],"status":"halted","userFraction":1})",
       {"resume"},
       "--rollout must specify a fraction strictly between 0 and 1 for a staged release",
       2},
      {kHalted,
       {"update", "--rollout", "0.5"},
       "no active staged release found in production track; use rollout resume to restart a halted release",
       2},
      {std::string(kStaged) + "," + kHalted,
       {"halt"},
       "multiple eligible releases in production; use tracks update to select the release explicitly",
       2},
      {R"({"versionCodes":["7"],"status":"draft"},{"versionCodes":["8"],"status":"draft"})",
       {"complete"},
       "no eligible release found in production track",
       2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " ") + " over " + tc.releases);
    fake.ClearRequests();
    SeedProduction(tc.releases);
    RunResult r = Rollout(tc.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: " + tc.err + "\n"));
    EXPECT_EQ(APIRequests().size(), tc.requests);
  }
}

TEST_F(RolloutTest, APIFailuresKeepTheirStatusAndTheEditStays) {
  SeedProduction(kStaged);
  fake.On("GET", kEdits + "/edit-1/tracks/production").Reply(FakeGoogle::GoogleError(404, "Track not found."));
  RunResult r = Rollout({"complete", "--changes-not-sent-for-review"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to get track: googleapi: Error 404: Track not found."));
  EXPECT_EQ(play.Edits()[0].Status, "open");

  fake.On("POST", kEdits + "/edit-2:commit").Reply(FakeGoogle::GoogleError(403, "Forbidden."));
  r = Rollout({"complete", "--changes-not-sent-for-review"});
  EXPECT_EQ(r.code, 13);
  EXPECT_THAT(r.err, HasSubstr("Error: commit failed: googleapi: Error 403: Forbidden."));
  EXPECT_EQ(fake.RequestsTo("POST", kEdits + "/edit-2:commit").at(0).RawQuery,
            "alt=json&changesNotSentForReview=true&prettyPrint=false");
}

TEST_F(RolloutTest, TheGroupListsItsLeavesInOrder) {
  RunResult r = Run({"rollout"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("SUBCOMMANDS\n  halt "));
  EXPECT_LT(r.err.find("  halt "), r.err.find("  resume "));
  EXPECT_LT(r.err.find("  resume "), r.err.find("  update "));
  EXPECT_LT(r.err.find("  update "), r.err.find("  complete "));
}

}  // namespace
}  // namespace vantor::cli::rollout
