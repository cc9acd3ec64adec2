#include "internal/cli/recovery/recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"

namespace vantor::cli::recovery {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RecoveryTest : public leaf::PlayCommandTest {};

TEST_F(RecoveryTest, EachLeafCallsItsMethod) {
  fake.OnPrefix("", kApps).Reply(FakeGoogle::JSON(R"({"appRecoveryId":"7"})"));
  struct Case {
    std::vector<std::string> args;
    std::string method, path, query, body;
  } cases[] = {
      {{"list"}, "GET", "p/appRecoveries", "", ""},
      {{"list", "--version-code", "0"}, "GET", "p/appRecoveries", "", ""},
      {{"list", "--version-code", "-3"}, "GET", "p/appRecoveries", "", ""},
      {{"list", "--version-code", "12"}, "GET", "p/appRecoveries", "12", ""},
      {{"create", "--json",
        R"({"targeting":{"allUsers":{"isAllUsersRequested":true}},"remoteInAppUpdate":{"isRemoteInAppUpdateRequested":true}})"},
       "POST",
       "p/appRecoveries",
       "",
       "isAllUsersRequested"},
      {{"deploy", "--recovery-id", "7", "--confirm"}, "POST", "p/appRecoveries/7:deploy", "", "{}"},
      {{"cancel", "--recovery-id", "7"}, "POST", "p/appRecoveries/7:cancel", "", "{}"},
      {{"add-targeting", "--recovery-id", "7", "--json", R"({"targetingUpdate":{"regions":{"regionCode":["US"]}}})"},
       "POST",
       "p/appRecoveries/7:addTargeting",
       "",
       "regionCode"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = {"recovery"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << tc.args[0] << ": " << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, tc.method);
    EXPECT_EQ(reqs[0].Path, kApps + tc.path);
    EXPECT_EQ(reqs[0].Query.Has("versionCode"), !tc.query.empty()) << tc.args.back();
    EXPECT_EQ(reqs[0].Query.Get("versionCode"), tc.query);
    EXPECT_TRUE(contains(textx::TrimSpace(reqs[0].Body), tc.body)) << reqs[0].Body;
  }
}

// Deploy, cancel and add-targeting answer a type without members: a 204 or an empty 200 is
// their success; a create, which answers the recovery action, is not.
TEST_F(RecoveryTest, ActionsSucceedOnAnEmptyAnswer) {
  const std::vector<std::vector<std::string>> actions = {
      {"deploy", "--recovery-id", "7", "--confirm"},
      {"cancel", "--recovery-id", "7"},
      {"add-targeting", "--recovery-id", "7", "--json", R"({"targetingUpdate":{"regions":{"regionCode":["US"]}}})"},
  };
  for (int status : {204, 200}) {
    fake.OnPrefix("POST", kApps + "p/appRecoveries").Reply(FakeGoogle::Empty(status));
    for (const auto& action : actions) {
      SCOPED_TRACE(action[0] + " " + std::to_string(status));
      std::vector<std::string> args = {"recovery"};
      args.insert(args.end(), action.begin(), action.end());
      args.insert(args.end(), {"--package", "p"});
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, "{}\n");
    }
    RunResult create = Run({"recovery", "create", "--package", "p", "--json",
                            R"({"targeting":{"allUsers":{"isAllUsersRequested":true}},)"
                            R"("remoteInAppUpdate":{"isRemoteInAppUpdateRequested":true}})"});
    EXPECT_EQ(create.code, 1);
    EXPECT_TRUE(contains(create.err, "the change may have been applied")) << create.err;
  }
}

TEST_F(RecoveryTest, LocalRefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"deploy", "--recovery-id", "7"}, "--confirm is required (this action affects users)"},
      {{"deploy"}, "--recovery-id is required"},
      {{"add-targeting", "--recovery-id", "7"}, "--json is required"},
      // An action the request schema does not declare is refused by the strict reading.
      {{"create", "--json", R"({"targeting":{"allUsers":{}},"appDataDeletion":{}})"}, "invalid JSON: "},
      {{"create", "--json", R"({} {})"}, "invalid JSON: "},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"recovery"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(RecoveryTest, DryRunAnswersMutationsLocally) {
  fake.OnPrefix("", kApps).Reply(FakeGoogle::JSON(R"({"recoveryActions":[{"appRecoveryId":"7"}]})"));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    size_t requests;
  } cases[] = {
      // The first example body of the create help.
      {{"create", "--json",
        R"({"targeting":{"versionList":{"versionCodes":["42","43"]}},"remoteInAppUpdate":{"isRemoteInAppUpdateRequested":true}})"},
       0,
       "{}\n",
       0},
      {{"deploy", "--recovery-id", "7", "--confirm"}, 0, "{}\n", 0},
      {{"deploy", "--recovery-id", "7"}, 1, "", 0},
      {{"cancel", "--recovery-id", "7"}, 0, "{}\n", 0},
      {{"add-targeting", "--recovery-id", "7", "--json", R"({"targetingUpdate":{}})"}, 0, "{}\n", 0},
      {{"list"},
       0,
       R"({"recoveryActions":[{"appRecoveryId":"7"}]})"
       "\n",
       1},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = {"--dry-run", "recovery"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << tc.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, tc.out) << tc.args[0];
    EXPECT_EQ(APIRequests().size(), tc.requests) << tc.args[0];
  }
}

}  // namespace
}  // namespace vantor::cli::recovery
