#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/users/relay_fixture_test.h"
#include "internal/urlx/url.h"

namespace vantor::cli::grants {
namespace {

using testsupport::RunResult;
using users::kAPI;

using GrantsEndToEnd = users::RelayEndToEnd;

TEST_F(GrantsEndToEnd, CreateSendsTheResolvedPackage) {
  answer = [](const Request& r) { return Answer{200, r.body.empty() ? "{}" : r.body}; };
  const std::string json = R"({"packageName":"com.other","appLevelPermissions":["CAN_REPLY_TO_REVIEWS"]})";
  RunResult flag =
      Run({"grants", "create", "--developer", "1", "--email", "a@b.c", "--package", "com.a", "--json", json});
  ASSERT_EQ(flag.code, 0) << flag.err;
  EXPECT_EQ(flag.out, R"({"appLevelPermissions":["CAN_REPLY_TO_REVIEWS"],"packageName":"com.a"})"
                      "\n");
  RunResult env =
      Run({"grants", "create", "--developer", "1", "--email", "a@b.c", "--json", json}, {"VANTOR_PACKAGE=com.env"});
  ASSERT_EQ(env.code, 0) << env.err;

  EXPECT_EQ(Sent(), std::vector<std::string>(2, "POST " + kAPI + "developers/1/users/a@b.c/grants"));
  auto reqs = backend.Requests();
  EXPECT_EQ(reqs[0].body, R"({"appLevelPermissions":["CAN_REPLY_TO_REVIEWS"],"packageName":"com.a"})"
                          "\n");
  EXPECT_EQ(reqs[1].body, R"({"appLevelPermissions":["CAN_REPLY_TO_REVIEWS"],"packageName":"com.env"})"
                          "\n");
}

TEST_F(GrantsEndToEnd, UpdateAndDeleteNameTheGrantByPackage) {
  RunResult updated = Run({"grants", "update", "--developer", "1", "--email", "a@b.c", "--package", "com.a", "--json",
                           R"({"packageName":"com.kept","appLevelPermissions":["CAN_VIEW_APP_QUALITY"]})",
                           "--update-mask", "appLevelPermissions"});
  ASSERT_EQ(updated.code, 0) << updated.err;
  RunResult deleted =
      Run({"grants", "delete", "--developer", "1", "--email", "a@b.c", "--confirm"}, {"VANTOR_PACKAGE_NAME=com.b"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, R"({"deleted":true,"email":"a@b.c","packageName":"com.b"})"
                         "\n");

  EXPECT_EQ(Sent(), (std::vector<std::string>{"PATCH " + kAPI + "developers/1/users/a@b.c/grants/com.a",
                                              "DELETE " + kAPI + "developers/1/users/a@b.c/grants/com.b"}));
  auto reqs = backend.Requests();
  EXPECT_EQ(reqs[0].body, R"({"appLevelPermissions":["CAN_VIEW_APP_QUALITY"],"packageName":"com.kept"})"
                          "\n");
  EXPECT_EQ(urlx::ParseQuery(reqs[0].query).Get("updateMask"), "appLevelPermissions");
}

TEST_F(GrantsEndToEnd, ChecksAndThePackage) {
  ExpectPlainFailures(
      "grants",
      {
          {{"create", "--email", "a@b.c", "--package", "com.a", "--json", "{}"}, "--developer is required"},
          {{"update", "--developer", "1", "--package", "com.a", "--json", "{}"}, "--email is required"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--package", "com.a"}, "--json is required"},
          {{"delete", "--developer", "1", "--email", "a@b.c", "--package", "com.a"}, "--confirm is required"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--json", "{}"}, "--package is required"},
          {{"delete", "--developer", "1", "--email", "a@b.c", "--package", " ", "--confirm"}, "--package is required"},
          {{"update", "--developer", "1", "--email", "a@b.c", "--package", "com.a", "--json", R"({"name":1})"},
           "invalid JSON: json: cannot unmarshal number into field name of Grant (want string)"},
      });
  EXPECT_TRUE(Sent().empty());

  // The package is looked for only once the service is there: without credentials, the
  // service's failure comes first.
  RunResult bare =
      RunBare({"grants", "delete", "--developer", "1", "--email", "a@b.c", "--confirm"}, {}, VANTOR_STANDALONE_BIN);
  EXPECT_EQ(bare.code, 3);
  EXPECT_EQ(bare.err.rfind("Error: authentication failed: ", 0), 0u) << bare.err;
}

TEST_F(GrantsEndToEnd, DryRunAndGroup) {
  RunResult deleted =
      Run({"--dry-run", "grants", "delete", "--developer", "1", "--email", "a@b.c", "--package", "com.a", "--confirm"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, R"({"deleted":true,"email":"a@b.c","packageName":"com.a"})"
                         "\n");
  EXPECT_NE(deleted.err.find("[DRY RUN] DELETE "), std::string::npos) << deleted.err;
  EXPECT_TRUE(Sent().empty());

  RunResult stray = RunBare({"grants", "bogus"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind(
                "USAGE\n  vantor grants <subcommand> [flags]\n\nManage per-app permission grants for users.\n", 0),
            0u)
      << stray.err;
  EXPECT_EQ(stray.err.find("Error"), std::string::npos) << stray.err;
}

TEST_F(GrantsEndToEnd, UpdateHelpListsThePermissions) {
  RunResult help = RunBare({"grants", "update", "--help"});
  const std::string want =
      "Update permissions for an existing app-level grant.\n\n"
      "JSON format:\n"
      "{\n"
      "  \"appLevelPermissions\": [\n"
      "    \"CAN_VIEW_NON_FINANCIAL_DATA\",\n"
      "    \"CAN_MANAGE_PUBLIC_LISTING\"\n"
      "  ]\n"
      "}\n\n"
      "Available app permissions:\n"
      "  - CAN_VIEW_NON_FINANCIAL_DATA: View app information (read-only)\n"
      "  - CAN_VIEW_FINANCIAL_DATA: View financial data\n";
  EXPECT_NE(help.err.find(want), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("  - CAN_MANAGE_DEEPLINKS: Manage the deep link setup of the app\n\n"
                          "The list does not show deprecated permissions.\n\n"
                          "Use --update-mask to specify which fields to update. If omitted, all\n"
                          "fields in the request body are applied.\n"),
            std::string::npos)
      << help.err;
}

}  // namespace
}  // namespace vantor::cli::grants
