// `vantor checks` as a user runs it: the apps, reports and operations leaves and the upload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/cli/checks/e2e_fixture_test.h"

namespace vantor::cli::checks {
namespace {

using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kUploadPath = "/upload/v1alpha/accounts/1/apps/2/reports:analyzeUpload";
constexpr const char* kOperationPath = "/v1alpha/accounts/1/apps/2/operations/op1";
constexpr const char* kRunning = R"({"name":"accounts/1/apps/2/operations/op1","done":false})";
constexpr const char* kAccountRequired = "Error: --account is required (or set VANTOR_CHECKS_ACCOUNT/checks_account)\n";

class ChecksEndToEnd : public checkstest::ChecksEndToEnd {
 protected:
  void SetUp() override {
    checkstest::ChecksEndToEnd::SetUp();
    dir.Write("work/a.APK", "apk bytes");
    dir.Write("work/b.aab", "bundle bytes");
  }

  RunResult Upload(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"checks", "upload", "--account", "1", "--app", "2", "--binary", "a.APK"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
};

TEST_F(ChecksEndToEnd, FlagChecksComeFirstAndSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"checks", "apps", "list", "--account", "1", "--page-size", "51"},
       "Error: --page-size must be between 1 and 50\n"},
      {{"checks", "apps", "list", "--page-size", "51"}, "Error: --page-size must be between 1 and 50\n"},
      {{"checks", "reports", "list", "--page-size", "0"}, "Error: --page-size must be between 1 and 50\n"},
      {{"checks", "upload", "--account", "1", "--app", "2", "--binary", "a.APK", "--binary-type", "android_apk"},
       "Error: --binary-type must be one of ANDROID_APK, ANDROID_AAB, IOS_IPA\n"},
      {{"checks", "upload", "--account", "1", "--app", "2", "--binary", "a.APK", "--wait=false", "--wait-timeout", "0"},
       "Error: --wait-timeout must be positive\n"},
      {{"checks", "upload", "--app", "2", "--binary", "a.APK", "--severity-threshold", "low"},
       "Error: --severity-threshold must be one of PRIORITY, POTENTIAL, OPPORTUNITY\n"},
      {{"checks", "upload", "--account", "1", "--app", "2", "--binary", "."},
       "Error: app binary must be a regular file: .\n"},
      {{"checks", "analyze", "--account", "1", "--app", "2", "--binary", "empty.apk"},
       "Error: app binary is empty: empty.apk\n"},
  };
  dir.Write("work/empty.apk", "");
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 1) << tc.err << r.err;
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ChecksEndToEnd, ResourceNamesAndTheAccount) {
  fake.OnPrefix("GET", "/v1alpha/").Reply(FakeGoogle::JSON(R"({"name":"x","title":"T"})"));
  struct Case {
    std::vector<std::string> flags;
    std::string path;
  } cases[] = {
      {{"--account", "accounts/3", "--app", "/apps/7/"}, "/v1alpha/accounts/3/apps/7"},
      {{"--account", "accounts/3", "--app", "Apps/7"}, "/v1alpha/accounts/3/apps/Apps/7"},
      {{"--app", "accounts/1/apps/2", "--account", "9"}, "/v1alpha/accounts/1/apps/2"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    std::vector<std::string> args = {"checks", "apps", "get"};
    args.insert(args.end(), tc.flags.begin(), tc.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"name\":\"x\",\"title\":\"T\"}\n");
    EXPECT_EQ(Sent(), std::vector<std::string>{"GET " + tc.path});
  }

  // A full name still needs an account; the environment is one.
  fake.ClearRequests();
  RunResult none = Run({"checks", "apps", "get", "--app", "accounts/1/apps/2"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err.rfind("USAGE\n  vantor checks apps get --account <account-id> --app <app-id> [flags]", 0), 0u)
      << none.err;
  EXPECT_TRUE(none.err.ends_with("\n" + std::string(kAccountRequired))) << none.err;
  RunResult no_app = Run({"checks", "apps", "get", "--account", "1", "--app", "  "});
  EXPECT_EQ(no_app.code, 2);
  EXPECT_TRUE(no_app.err.ends_with("\nError: --app is required\n")) << no_app.err;
  EXPECT_TRUE(Sent().empty());
  RunResult from_env = Run({"checks", "reports", "get", "--app", "2", "--report", "r1"}, {"VANTOR_CHECKS_ACCOUNT= 5 "});
  EXPECT_EQ(from_env.code, 0) << from_env.err;
  EXPECT_EQ(Sent(), std::vector<std::string>{"GET /v1alpha/accounts/5/apps/2/reports/r1"});
}

TEST_F(ChecksEndToEnd, ListsPageSizeFiltersAndPagination) {
  fake.On("GET", "/v1alpha/accounts/1/apps/2/reports").Reply(FakeGoogle::JSON(R"({"reports":[{"name":"r1"}]})"));
  RunResult one = Run({"checks", "reports", "list", "--account", "1", "--app", "2", "--filter", " state = x ",
                       "--checks-filter", "   ", "--page-size", "50"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "{\"reports\":[{\"name\":\"r1\"}]}\n");
  auto sent = fake.RequestsTo("GET", "/v1alpha/accounts/1/apps/2/reports");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query.Get("filter"), " state = x ");  // tested trimmed, sent as typed
  EXPECT_FALSE(sent[0].Query.Has("checksFilter"));
  EXPECT_EQ(sent[0].Query.Get("pageSize"), "50");

  fake.On("GET", "/v1alpha/accounts/1/apps").Handle([](const FakeGoogle::Request& r) {
    const std::string token = r.Query.Get("pageToken");
    if (token.empty()) return FakeGoogle::JSON(R"({"apps":[{"name":"a1"}],"nextPageToken":"p2"})");
    if (token == "p2") return FakeGoogle::JSON(R"({"apps":[{"name":"a2"}],"nextPageToken":"p3"})");
    return FakeGoogle::JSON(R"({"apps":[{"name":"a3"}]})");
  });
  fake.ClearRequests();
  RunResult all = Run({"checks", "apps", "list", "--account", "1", "--paginate"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(all.out, "[{\"name\":\"a1\"},{\"name\":\"a2\"},{\"name\":\"a3\"}]\n");
  EXPECT_EQ(fake.RequestsTo("GET", "/v1alpha/accounts/1/apps")[0].Query.Get("pageSize"), "10");

  fake.On("GET", "/v1alpha/accounts/1/apps").Reply(FakeGoogle::JSON(R"({"apps":[{"name":"a1"}],"nextPageToken":"p"})"));
  RunResult looping = Run({"checks", "apps", "list", "--account", "1", "--paginate"});
  EXPECT_EQ(looping.code, 1);
  EXPECT_EQ(looping.out, "");
  EXPECT_EQ(looping.err, "Error: list Checks apps: pagination stopped: repeated page token after 2 pages\n");
}

TEST_F(ChecksEndToEnd, OperationLeaves) {
  fake.On("POST", std::string(kOperationPath) + ":wait").Reply(FakeGoogle::JSON(kRunning));
  fake.On("POST", std::string(kOperationPath) + ":cancel").Reply(FakeGoogle::JSON("{}"));
  fake.On("DELETE", kOperationPath).Reply(FakeGoogle::JSON("{}"));
  auto op = [&](const std::string& verb, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"checks", "operations", verb,          "--account",     "1",
                                     "--app",  "2",          "--operation", "operations/op1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };
  struct Case {
    std::string timeout, body;
  } waits[] = {{"1.5s", "{\"timeout\":\"2s\"}\n"}, {"2.5s", "{\"timeout\":\"2s\"}\n"}, {"0", "{}\n"}};
  for (const Case& tc : waits) {
    fake.ClearRequests();
    RunResult r = op("wait", {"--timeout", tc.timeout});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"name\":\"accounts/1/apps/2/operations/op1\"}\n");
    auto sent = fake.RequestsTo("POST", kOperationPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Body, tc.body) << tc.timeout;
  }
  for (const char* verb : {"cancel", "delete"}) {
    RunResult r = op(verb);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
  }
  RunResult missing = op("get");
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.err.rfind("Error: get Checks operation: googleapi: Error 404: fake google: no route for GET", 0),
            0u)
      << missing.err;
  RunResult no_op = Run({"checks", "operations", "get", "--account", "1", "--app", "2"});
  EXPECT_EQ(no_op.code, 2);
  EXPECT_TRUE(no_op.err.ends_with("\nError: --operation is required\n")) << no_op.err;
}

TEST_F(ChecksEndToEnd, UploadSendsTheBinaryWithItsTypeAndMetadata) {
  fake.On("POST", kUploadPath).Reply(FakeGoogle::JSON(kRunning));
  struct Case {
    std::vector<std::string> flags;
    std::string media_type, metadata, data;
  } cases[] = {
      {{"--binary", "a.APK"},
       "application/vnd.android.package-archive",
       "{\"appBinaryFileType\":\"ANDROID_APK\"}\n",
       "apk bytes"},
      {{"--binary", "b.aab", "--binary-type", " ANDROID_AAB ", "--code-ref", " abc123 "},
       "application/octet-stream",
       "{\"appBinaryFileType\":\"ANDROID_AAB\",\"codeReferenceId\":\"abc123\"}\n",
       "bundle bytes"},
      {{"--binary", "a.APK", "--binary-type", ""}, "application/vnd.android.package-archive", "{}\n", "apk bytes"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {
        "checks", "upload", "--account", "1", "--app", "2", "--wait=false", "--severity-threshold", "PRIORITY"};
    args.insert(args.end(), tc.flags.begin(), tc.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"name\":\"accounts/1/apps/2/operations/op1\"}\n");
    EXPECT_EQ(r.err, "");
  }
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(uploads[i].Path, kUploadPath);
    EXPECT_EQ(uploads[i].Protocol, "multipart");
    EXPECT_EQ(uploads[i].MediaType, cases[i].media_type);
    EXPECT_EQ(uploads[i].Metadata, cases[i].metadata);
    EXPECT_EQ(uploads[i].Data, cases[i].data);
  }
  EXPECT_TRUE(fake.RequestsTo("GET", "/v1alpha/").empty());  // no poll without --wait

  fake.On("POST", kUploadPath).Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  RunResult denied = Upload({});
  EXPECT_EQ(denied.code, 13);
  EXPECT_EQ(denied.err.rfind("Error: upload app binary to Checks: googleapi: Error 403: The caller does not have "
                             "permission, forbidden\n",
                             0),
            0u)
      << denied.err;
}

TEST_F(ChecksEndToEnd, DryRunPrintsTheAnsweredOperationAndSendsNothing) {
  RunResult r = Run({"--dry-run", "checks", "upload", "--account", "1", "--app", "2", "--binary", "a.APK"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "[DRY RUN] POST " + fake.BaseURL() +
                       "upload/v1alpha/accounts/1/apps/2/reports:analyzeUpload?alt=json&prettyPrint=false&"
                       "uploadType=multipart\n[DRY RUN] Body: [omitted: non-JSON body]\n"
                       "[DRY RUN] No changes were made.\n");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ChecksEndToEnd, WaitingForTheAnalysis) {
  // Never done: one progress line, one poll after the one second there is, then the time-out,
  // long before the first five-second wait would end.
  fake.On("POST", kUploadPath).Reply(FakeGoogle::JSON(kRunning));
  fake.On("GET", kOperationPath).Reply(FakeGoogle::JSON(kRunning));
  const auto start = std::chrono::steady_clock::now();
  RunResult timed_out = Upload({"--wait-timeout", "1s"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(timed_out.code, 1);
  EXPECT_EQ(timed_out.out, "");
  EXPECT_EQ(timed_out.err,
            "Analyzing... (operation: accounts/1/apps/2/operations/op1)\n"
            "Error: timed out waiting for Checks analysis after 1s\n");
  EXPECT_EQ(fake.RequestsTo("GET", kOperationPath).size(), 1u);
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_LT(elapsed, std::chrono::seconds(4));

  // Done at once: no progress line and no poll.
  fake.ClearRequests();
  fake.On("POST", kUploadPath)
      .Reply(FakeGoogle::JSON(R"({"name":"accounts/1/apps/2/operations/op1","done":true,"response":{)"
                              R"("@type":"type.googleapis.com/google.checks.report.v1alpha.Report","name":"r1",)"
                              R"("checks":[{"state":"PASSED","severity":"PRIORITY"}]}})"));
  RunResult done = Upload({});
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.out, "{\"checks\":[{\"severity\":\"PRIORITY\",\"state\":\"PASSED\"}],\"name\":\"r1\"}\n");
  EXPECT_TRUE(fake.RequestsTo("GET", "/v1alpha/").empty());

  // A done operation that failed, even with a response.
  fake.On("POST", kUploadPath)
      .Reply(FakeGoogle::JSON(R"({"name":"o","done":true,"error":{"code":3,"message":"unsupported binary"},)"
                              R"("response":{"name":"r1"}})"));
  RunResult failed = Upload({});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "Error: operation failed: unsupported binary\n");
}

TEST_F(ChecksEndToEnd, TheSeverityGatePrintsTheReportThenFails) {
  fake.On("POST", kUploadPath)
      .Reply(
          FakeGoogle::JSON(R"({"name":"o","done":true,"response":{"name":"r1","checks":[)"
                           R"({"state":"FAILED","severity":"POTENTIAL"},{"state":"PASSED","severity":"PRIORITY"}]}})"));
  const std::string report =
      "{\"checks\":[{\"severity\":\"POTENTIAL\",\"state\":\"FAILED\"},{\"severity\":\"PRIORITY\",\"state\":\"PASSED\"}]"
      ","
      "\"name\":\"r1\"}\n";
  RunResult passes = Upload({"--severity-threshold", "PRIORITY"});
  EXPECT_EQ(passes.code, 0) << passes.err;
  EXPECT_EQ(passes.out, report);
  RunResult trips = Upload({"--severity-threshold", "potential"});
  EXPECT_EQ(trips.code, 1);
  EXPECT_EQ(trips.out, report);
  EXPECT_EQ(trips.err, "Error: checks severity threshold exceeded\n");

  // --checks-filter fetches the report again through the filter; its verdict counts.
  fake.On("GET", "/v1alpha/r1").Reply(FakeGoogle::JSON(R"({"name":"r1","checks":[]})"));
  RunResult filtered = Upload({"--severity-threshold", "potential", "--checks-filter", " state = FAILED "});
  EXPECT_EQ(filtered.code, 0) << filtered.err;
  EXPECT_EQ(filtered.out, "{\"name\":\"r1\"}\n");
  auto refetch = fake.RequestsTo("GET", "/v1alpha/r1");
  ASSERT_EQ(refetch.size(), 1u);
  EXPECT_EQ(refetch[0].Query.Get("checksFilter"), "state = FAILED");
}

TEST_F(ChecksEndToEnd, GroupsAndModes) {
  RunResult foo = Run({"checks", "foo"});
  EXPECT_EQ(foo.code, 2);
  EXPECT_EQ(foo.err.rfind("Unknown subcommand: foo\nUSAGE\n  vantor checks <subcommand> [flags]", 0), 0u) << foo.err;
  for (const char* group : {"apps", "reports", "operations"}) {
    RunResult stray = Run({"checks", group, "foo"});
    EXPECT_EQ(stray.code, 2);
    EXPECT_EQ(stray.err.rfind(std::string("USAGE\n  vantor checks ") + group + " <subcommand> [flags]", 0), 0u)
        << stray.err;
  }
  RunResult help = Run({"checks"});
  EXPECT_EQ(help.code, 2);
  EXPECT_NE(help.err.find("  apps"), std::string::npos) << help.err;

  // The relay build has no checks command at all.
  RunResult relay = Run({"checks", "apps", "list", "--account", "1"}, {"CORVANE_TEAM_TOKEN=t"}, VANTOR_BIN);
  EXPECT_EQ(relay.code, 2);
  EXPECT_EQ(relay.err.rfind("Unknown command \"checks\".", 0), 0u) << relay.err;
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace vantor::cli::checks
