// promote against the stateful fake Play model: the source release picked, the destination
// release built by the rollout rule, and the refusals before and after the edit is made.
#include "internal/cli/promote/promote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::promote {
namespace {

using ::testing::HasSubstr;
using testsupport::RunResult;

const std::string kEdits = leaf::kApps + "p/edits";

// Beta holds, in order, a halted release, the completed one to promote and an inProgress one.
constexpr const char* kBeta =
    R"({"apps":{"p":{"tracks":[{"track":"beta","releases":[)"
    R"({"versionCodes":["110"],"status":"halted","name":"old"},)"
    R"({"versionCodes":["120","121"],"status":"completed","name":"2.0","inAppUpdatePriority":3,)"
    R"("releaseNotes":[{"language":"en-US","text":"New things"}],"countryTargeting":{"countries":["US"]}},)"
    R"({"versionCodes":["130"],"status":"inProgress","userFraction":0.5}]}]}}})";

class PromoteTest : public leaf::PlayCommandTest {
 protected:
  PromoteTest() { EXPECT_FALSE(play.Seed(kBeta)); }

  RunResult Promote(std::vector<std::string> args) {
    args.insert(args.begin(), {"promote", "--package", "p", "--from", "beta", "--to", "production"});
    return Run(args);
  }

  // The releases of the committed production track: the release sent, as the API keeps it.
  std::string ProductionReleases() const {
    const jsonx::Value state = play.State();
    for (const jsonx::Value& t : state.Get("apps").Get("p").Get("tracks").items()) {
      if (t.Get("track").string_value() == "production") return jsonx::Marshal(t.Get("releases"));
    }
    return "";
  }

  testsupport::FakePlay play{fake};
};

TEST_F(PromoteTest, CopiesTheFirstActiveReleaseAsAStagedRollout) {
  RunResult r = Promote({"--rollout", "0.2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"editId":"edit-1","fromTrack":"beta","packageName":"p","rolloutFraction":0.2,"status":"inProgress",)"
            R"("toTrack":"production","versionCodes":["120","121"]})"
            "\n");
  EXPECT_EQ(ProductionReleases(), R"([{"name":"2.0","releaseNotes":[{"language":"en-US","text":"New things"}],)"
                                  R"("status":"inProgress","userFraction":0.2,"versionCodes":["120","121"]}])");
  EXPECT_EQ(r.err,
            "Creating edit...\nEdit created: edit-1\nGetting source track: beta\n"
            "Found release with version codes: [120 121]\nConfiguring destination track: production\n"
            "Destination track configured\nValidating edit...\nEdit validated\nCommitting edit...\n"
            "Edit committed successfully\n");
  // The source keeps its releases.
  EXPECT_EQ(play.State().Get("apps").Get("p").Get("tracks")[1].Get("releases").size(), 3u);
  EXPECT_EQ(fake.RequestsTo("PUT", kEdits).size(), 1u);
}

TEST_F(PromoteTest, TheRolloutRuleAndTheNotes) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
  } cases[] = {
      {{},
       R"([{"name":"2.0","releaseNotes":[{"language":"en-US","text":"New things"}],"status":"completed",)"
       R"("versionCodes":["120","121"]}])"},
      {{"--status", "halted", "--release-notes", R"([{"Language":"de-DE","text":"Neu"}])"},
       R"([{"name":"2.0","releaseNotes":[{"language":"de-DE","text":"Neu"}],"status":"halted",)"
       R"("versionCodes":["120","121"]}])"},
      // Halted keeps a fraction below 1; a draft at 0 carries none.
      {{"--status", "halted", "--rollout", "0.3"},
       R"([{"name":"2.0","releaseNotes":[{"language":"en-US","text":"New things"}],"status":"halted",)"
       R"("userFraction":0.3,"versionCodes":["120","121"]}])"},
      {{"--status", "draft", "--rollout", "0"},
       R"([{"name":"2.0","releaseNotes":[{"language":"en-US","text":"New things"}],"status":"draft",)"
       R"("versionCodes":["120","121"]}])"},
      {{"--status", "inProgress", "--rollout", "0.5"},
       R"([{"name":"2.0","releaseNotes":[{"language":"en-US","text":"New things"}],"status":"inProgress",)"
       R"("userFraction":0.5,"versionCodes":["120","121"]}])"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    fake.ClearRequests();
    ASSERT_FALSE(play.Seed(kBeta));
    RunResult r = Promote(tc.args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ProductionReleases(), tc.sent);
  }
}

TEST_F(PromoteTest, ASourceWithoutNotesGivesNone) {
  ASSERT_FALSE(play.Seed(R"({"apps":{"p":{"tracks":[{"track":"beta","releases":[)"
                         R"({"versionCodes":["9"],"status":"inProgress","userFraction":0.5}]}]}}})"));
  RunResult r = Promote({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ProductionReleases(), R"([{"status":"completed","versionCodes":["9"]}])");
}

TEST_F(PromoteTest, RefusalsBeforeTheEditSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"promote", "--package", "p", "--to", "production"}, "--from is required"},
      {{"promote", "--package", "p", "--from", " ", "--to", "production"}, "--from is required"},
      {{"promote", "--package", "p", "--from", "beta"}, "--to is required"},
      {{"promote", "--package", "p", "--from", "beta", "--to", "production", "--rollout", "1.5"},
       "--rollout must be between 0.0 and 1.0"},
      {{"promote", "--package", "p", "--from", "beta", "--to", "production", "--rollout", "0.2", "--status", "draft"},
       "--rollout applies only to inProgress, halted and completed releases; a draft carries no fraction"},
      {{"promote", "--package", "p", "--from", "beta", "--to", "production", "--rollout", "0"},
       "an inProgress release needs --rollout strictly between 0 and 1"},
      {{"promote", "--package", "p", "--from", "beta", "--to", "production", "--status", "inProgress"},
       "an inProgress release needs --rollout strictly between 0 and 1"},
      {{"promote", "--from", "beta", "--to", "production"}, "--package is required"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: " + tc.err + "\n");
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(PromoteTest, RefusalsAfterTheSourceWasReadLeaveTheEdit) {
  RunResult r = Promote({"--release-notes", "plain"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: invalid release notes JSON: invalid character 'p'"));
  EXPECT_TRUE(fake.RequestsTo("PUT", kEdits).empty());
  EXPECT_EQ(play.Edits()[0].Status, "open");

  ASSERT_FALSE(play.Seed(R"({"apps":{"p":{"tracks":[{"track":"beta","releases":[)"
                         R"({"versionCodes":["1"],"status":"draft"},{"versionCodes":["2"],"status":"halted"}]}]}}})"));
  r = Promote({});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("Edit created: edit-2\nGetting source track: beta\n"
                               "Error: no active release found in beta track\n"));
}

}  // namespace
}  // namespace vantor::cli::promote
