#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/cli/users/relay_fixture_test.h"
#include "internal/urlx/url.h"

namespace vantor::cli::users {
namespace {

using testsupport::RunResult;

TEST_F(RelayEndToEnd, UsersListSendsPageSizeAndPaginates) {
  answer = [](const Request&) {
    return Answer{200, R"({"users":[{"name":"developers/123/users/a@b.c","email":"a@b.c"}],"nextPageToken":"p2"})"};
  };
  RunResult one = Run({"users", "list", "--developer", "123"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, R"({"nextPageToken":"p2","users":[{"email":"a@b.c","name":"developers/123/users/a@b.c"}]})"
                     "\n");
  RunResult zero = Run({"users", "list", "--developer", "123", "--page-size", "0"});
  ASSERT_EQ(zero.code, 0) << zero.err;
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(Sent(), std::vector<std::string>(2, "GET " + kAPI + "developers/123/users"));
  EXPECT_EQ(urlx::ParseQuery(reqs[0].query).Get("pageSize"), "100");
  EXPECT_EQ(urlx::ParseQuery(reqs[1].query).Get("pageSize"), "0");
  EXPECT_FALSE(urlx::ParseQuery(reqs[0].query).Has("pageToken"));

  backend.ClearRequests();
  answer = [](const Request& r) {
    if (urlx::ParseQuery(r.query).Get("pageToken").empty())
      return Answer{200, R"({"users":[{"email":"a@b.c"},{"email":"b@b.c"}],"nextPageToken":"p2"})"};
    return Answer{200, R"({"users":[{"email":"c@b.c"}]})"};
  };
  RunResult all = Run({"users", "list", "--developer", "123", "--paginate"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, R"([{"email":"a@b.c"},{"email":"b@b.c"},{"email":"c@b.c"}])"
                     "\n");
  reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(urlx::ParseQuery(reqs[1].query).Get("pageToken"), "p2");
  EXPECT_EQ(urlx::ParseQuery(reqs[1].query).Get("pageSize"), "100");
  // The other formats print the same list, as a value without a table renderer prints.
  const std::string indented =
      "[\n  {\n    \"email\": \"a@b.c\"\n  },\n  {\n    \"email\": \"b@b.c\"\n  },\n"
      "  {\n    \"email\": \"c@b.c\"\n  }\n]";
  for (const auto& [args, want] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--pretty"}, indented + "\n"},
           {{"--output", "table"}, indented + "\n"},
           {{"--output", "markdown"}, "```json\n" + indented + "\n```\n"},
       }) {
    std::vector<std::string> line = {"users", "list", "--developer", "123", "--paginate"};
    line.insert(line.end(), args.begin(), args.end());
    RunResult r = Run(line);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, want) << args[0];
  }

  answer = [](const Request& r) {
    return Answer{200, urlx::ParseQuery(r.query).Get("pageToken").empty() ? R"({"nextPageToken":"p2"})" : "{}"};
  };
  RunResult none = Run({"users", "list", "--developer", "123", "--paginate"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");

  // A server that repeats its token stops the walk; nothing is printed.
  answer = [](const Request&) { return Answer{200, R"({"users":[{"email":"a@b.c"}],"nextPageToken":"p2"})"}; };
  RunResult looping = Run({"users", "list", "--developer", "123", "--paginate"});
  EXPECT_EQ(looping.code, 1);
  EXPECT_EQ(looping.out, "");
  EXPECT_EQ(looping.err, "Error: pagination stopped: repeated page token after 2 pages\n");
}

TEST_F(RelayEndToEnd, UsersChecksComeFirstAndArePlainErrors) {
  // Without --confirm nothing is loaded or sent: no relay or credentials are needed.
  for (const std::string program : {VANTOR_BIN, VANTOR_STANDALONE_BIN}) {
    RunResult unconfirmed = RunBare({"users", "delete", "--developer", "1", "--email", "a@b.c"}, {}, program);
    EXPECT_EQ(unconfirmed.code, 1) << program;
    EXPECT_EQ(unconfirmed.out, "");
    EXPECT_EQ(unconfirmed.err, "Error: --confirm is required\n");
  }

  ExpectPlainFailures(
      "users",
      {
          {{"list", "--developer", " "}, "--developer is required"},
          {{"create", "--email", "a@b.c", "--json", "{}"}, "--developer is required"},
          {{"create", "--developer", "1", "--json", "{}"}, "--email is required"},
          {{"update", "--developer", "1", "--email", "a@b.c", "--json", "  "}, "--json is required"},
          {{"delete", "--developer", "1", "--email", "\t"}, "--email is required"},
          {{"list", "--developer", "1", "--output", "yaml"}, "unsupported output format: yaml"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--json", R"({"bogus":1})"},
           R"(invalid JSON: json: unknown field "bogus")"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--json", R"({"grants":[{"bogus":1}]})"},
           R"(invalid JSON: json: unknown field "bogus")"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--json", "@"}, "invalid JSON: invalid @file path"},
          {{"update", "--developer", "1", "--email", "a@b.c", "--json", "{} {}"},
           "invalid JSON: expected one JSON value"},
          {{"create", "--developer", "1", "--email", "a@b.c", "--json", R"({"partial":"yes"})"},
           "invalid JSON: json: cannot unmarshal string into field partial of User (want bool)"},
      });
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RelayEndToEnd, UsersCreateUpdateAndDelete) {
  answer = [](const Request& r) {
    return Answer{200, r.method == "DELETE" ? "" : R"({"email":"a@b.c","accessState":"INVITED"})"};
  };
  RunResult created = Run({"users", "create", "--developer", "1", "--email", "a@b.c", "--json",
                           R"({"EMAIL":"x@y.z","developerAccountPermissions":["CAN_REPLY_TO_REVIEWS_GLOBAL"]})"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, R"({"accessState":"INVITED","email":"a@b.c"})"
                         "\n");

  const std::string body_file = dir.Write("body.json", R"({"developerAccountPermissions":["CAN_SEE_ALL_APPS"]})");
  RunResult blank_mask =
      Run({"users", "update", "--developer", "1", "--email", "a@b.c", "--json", "@" + body_file, "--update-mask", " "});
  ASSERT_EQ(blank_mask.code, 0) << blank_mask.err;
  RunResult mask = Run({"users", "update", "--developer", "1", "--email", "a@b.c", "--json", "{}", "--update-mask",
                        " developerAccountPermissions "});
  ASSERT_EQ(mask.code, 0) << mask.err;
  RunResult deleted = Run({"users", "delete", "--developer", "1", "--email", "a@b.c", "--confirm"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, R"({"deleted":true,"email":"a@b.c"})"
                         "\n");

  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "POST " + kAPI + "developers/1/users", "PATCH " + kAPI + "developers/1/users/a@b.c",
                        "PATCH " + kAPI + "developers/1/users/a@b.c", "DELETE " + kAPI + "developers/1/users/a@b.c"}));
  auto reqs = backend.Requests();
  EXPECT_EQ(reqs[0].body, R"({"developerAccountPermissions":["CAN_REPLY_TO_REVIEWS_GLOBAL"],"email":"a@b.c"})"
                          "\n");
  EXPECT_EQ(reqs[1].body, R"({"developerAccountPermissions":["CAN_SEE_ALL_APPS"]})"
                          "\n");
  EXPECT_FALSE(urlx::ParseQuery(reqs[1].query).Has("updateMask"));
  EXPECT_EQ(urlx::ParseQuery(reqs[2].query).Get("updateMask"), " developerAccountPermissions ");
  EXPECT_EQ(reqs[2].body, "{}\n");
}

TEST_F(RelayEndToEnd, UsersPassAPIFailuresOn) {
  answer = [](const Request&) { return testsupport::FakeBackend::GoogleError(403, "denied", "PERMISSION_DENIED"); };
  RunResult denied = Run({"users", "list", "--developer", "1"});
  EXPECT_EQ(denied.code, 13);
  EXPECT_EQ(denied.out, "");
  // The Google error as it came, with the hint the shared classification derives from a 403
  // in the relay program: the service account is the one Corvane signs with.
  EXPECT_EQ(denied.err,
            "Error: googleapi: Error 403: denied\n\n"
            "Hint: Google refused the service account Corvane signs with for this Project: it lacks the Play Console "
            "permission this needs (uploads usually need Release Manager). Tell the Team's owner; they grant it in "
            "Play Console (Users and permissions).\n");

  answer = [](const Request&) { return testsupport::FakeBackend::GoogleError(404, "no such user", "NOT_FOUND"); };
  RunResult missing = Run({"users", "delete", "--developer", "1", "--email", "a@b.c", "--confirm"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("no such user"), std::string::npos) << missing.err;
}

TEST_F(RelayEndToEnd, UsersUnderDryRun) {
  RunResult deleted = Run({"--dry-run", "users", "delete", "--developer", "1", "--email", "a@b.c", "--confirm"});
  ASSERT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, R"({"deleted":true,"email":"a@b.c"})"
                         "\n");
  EXPECT_NE(deleted.err.find("[DRY RUN] DELETE "), std::string::npos) << deleted.err;
  EXPECT_NE(deleted.err.find("[DRY RUN] No changes were made."), std::string::npos) << deleted.err;

  RunResult created = Run({"--dry-run", "users", "create", "--developer", "1", "--email", "a@b.c", "--json", "{}"});
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "{}\n");
  EXPECT_TRUE(Sent().empty());

  // Reads still go out.
  RunResult listed = Run({"--dry-run", "users", "list", "--developer", "1"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET " + kAPI + "developers/1/users"});
}

TEST_F(RelayEndToEnd, UsersGroupAsksForHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"users"}, {"users", "bogus"}}) {
    RunResult r = RunBare(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("USAGE\n  vantor users <subcommand> [flags]\n\n"
                          "Manage users in your Google Play developer account.\n",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vantor::cli::users
