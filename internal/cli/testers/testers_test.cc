// testers get|update|patch and availability get against the stateful fake Play model: the
// body each form of input sends, what the track's groups become, and the refusals before any
// request.
#include "internal/cli/testers/testers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::testers {
namespace {

using ::testing::HasSubstr;
using testsupport::RunResult;

const std::string kBetaTesters = leaf::kApps + "p/edits/E1/testers/beta";

class TestersTest : public leaf::PlayCommandTest {
 protected:
  TestersTest() {
    EXPECT_FALSE(
        play.Seed(R"({"edits":[{"id":"E1","package":"p","app":{"testers":{"beta":{"googleGroups":["old@x.com"]}},)"
                  R"("countryAvailability":{"beta":{"countries":[{"countryCode":"DE"}],"restOfWorld":true}}}}]})"));
  }

  RunResult Testers(const std::string& leaf, std::vector<std::string> args) {
    args.insert(args.begin(), {"testers", leaf, "--package", "p", "--edit", "E1", "--track", "beta"});
    return Run(args);
  }

  // The beta groups in the edit's working copy, as JSON.
  std::string Groups() const {
    return jsonx::Marshal(play.State().Get("edits")[0].Get("app").Get("testers").Get("beta").Get("googleGroups"));
  }

  testsupport::FakePlay play{fake};
};

TEST_F(TestersTest, EachInputSendsItsBody) {
  env.WriteFile("groups.json", R"({"googleGroups":["f@x.com"]})");
  struct Case {
    std::string leaf;
    std::vector<std::string> args;
    std::string method, body, groups_after;
  } cases[] = {
      {"update", {"--confirm"}, "PUT", R"({"googleGroups":[]})", "null"},
      {"update", {"--confirm", "--google-groups", ""}, "PUT", R"({"googleGroups":[]})", "null"},
      {"update", {"--confirm", "--json", R"({})"}, "PUT", R"({"googleGroups":[]})", "null"},
      {"update",
       {"--confirm", "--json", "@" + env.Path("groups.json"), "--google-groups", "ignored@x.com"},
       "PUT",
       R"({"googleGroups":["f@x.com"]})",
       R"(["f@x.com"])"},
      {"patch", {}, "PATCH", "{}", R"(["old@x.com"])"},
      {"patch",
       {"--google-groups", " a@x.com, ,b@x.com,a@x.com"},
       "PATCH",
       R"({"googleGroups":["a@x.com","b@x.com"]})",
       R"(["a@x.com","b@x.com"])"},
      {"patch", {"--google-groups", ""}, "PATCH", R"({"googleGroups":[]})", "null"},
      // The presence test looks for the exact member name; the strict reading folds case.
      {"patch", {"--json", R"({"GoogleGroups":[]})"}, "PATCH", "{}", R"(["old@x.com"])"},
      {"patch",
       {"--json", R"({"GoogleGroups":["c@x.com"]})"},
       "PATCH",
       R"({"googleGroups":["c@x.com"]})",
       R"(["c@x.com"])"},
      {"patch", {"--json", R"({"googleGroups":[]})"}, "PATCH", R"({"googleGroups":[]})", "null"},
      {"patch", {"--json", R"({"googleGroups":null})"}, "PATCH", R"({"googleGroups":[]})", "null"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.leaf + " " + textx::Join(tc.args, " "));
    fake.ClearRequests();
    ASSERT_FALSE(play.Seed(
        R"({"edits":[{"id":"E1","package":"p","app":{"testers":{"beta":{"googleGroups":["old@x.com"]}}}}]})"));
    RunResult r = Testers(tc.leaf, tc.args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, tc.method + " " + kBetaTesters);
    EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body);
    EXPECT_EQ(Groups(), tc.groups_after);
  }
}

TEST_F(TestersTest, RefusalsComeBeforeAnyRequest) {
  constexpr const char* kEmails =
      "Error: --emails is not supported by the Google Play Android Publisher API; create a Google Group and pass its "
      "address with --google-groups\n";
  constexpr const char* kConfirm =
      "Error: --confirm is required because testers update replaces the entire tester resource\n";
  struct Case {
    std::string leaf;
    std::vector<std::string> args;
    int code;
    std::string err;  // the end of stderr
  } cases[] = {
      {"patch", {"--emails", "x"}, 2, kEmails},
      {"update", {"--emails", "x", "--json", R"({"googleGroups":[]})", "--confirm"}, 2, kEmails},
      {"update", {}, 2, kConfirm},
      {"update", {"--google-groups", "a@x.com"}, 2, kConfirm},
      // A bad body is reported before the missing confirmation.
      {"update", {"--json", R"({"googleGroups":[]} {})"}, 1, "Error: invalid JSON: multiple JSON values\n"},
      {"patch", {"--json", R"({"googleGroups":[]} null)"}, 1, "Error: invalid JSON: multiple JSON values\n"},
      {"patch", {"--json", R"({"googleGroups":[]} {"x":1})"}, 1, "Error: invalid JSON: json: unknown field \"x\"\n"},
      {"patch",
       {"--json", R"({"googleGroups":[]} x)"},
       1,
       "Error: invalid JSON: invalid character 'x' looking for beginning of value\n"},
      {"patch", {"--json", R"({"emails":["a@x.com"]})"}, 1, "Error: invalid JSON: json: unknown field \"emails\"\n"},
      {"patch", {"--json", "@" + env.Path("missing.json")}, 1, "no such file or directory\n"},
      {"patch", {"--edit", " "}, 1, "Error: --edit is required\n"},
      {"patch", {"--track", ""}, 1, "Error: --track is required\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.leaf + " " + textx::Join(tc.args, " "));
    RunResult r = Testers(tc.leaf, tc.args);
    EXPECT_EQ(r.code, tc.code);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasSuffix(r.err, tc.err)) << r.err;
    if (tc.code == 2) {
      EXPECT_THAT(r.err, HasSubstr("USAGE\n  vantor testers " + tc.leaf));
    }
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(TestersTest, GetAndAvailabilityReadTheTrack) {
  RunResult r = Testers("get", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"googleGroups":["old@x.com"]})"
                   "\n");
  r = Run({"availability", "get", "--package", "p", "--edit", "E1", "--track", "beta"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"countries":[{"countryCode":"DE"}],"restOfWorld":true})"
                   "\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Method + " " + reqs[1].Path, "GET " + leaf::kApps + "p/edits/E1/countryAvailability/beta");

  // An unknown track is the API's not-found; a blank one is refused before the service.
  r = Run({"availability", "get", "--package", "p", "--edit", "E1", "--track", "qa"});
  EXPECT_EQ(r.code, 4);
  env.env.Unset("VANTOR_OAUTH_TOKEN_PATH");
  r = Run({"availability", "get", "--package", "p", "--edit", "E1", "--track", " "});
  EXPECT_EQ(r.err, "Error: --track is required\n");
}

}  // namespace
}  // namespace vantor::cli::testers
