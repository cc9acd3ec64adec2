#include "internal/cli/vitals/errors/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/vitals/reporting_fixture_test.h"
#include "internal/urlx/url.h"

namespace vantor::cli::vitals::errors {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

class ErrorSearchTest : public ReportingCommandTest {
 protected:
  // The query of the one request sent, without the client's alt and prettyPrint.
  std::string OnlyQuery() const {
    auto sent = Sent();
    if (sent.size() != 1) return "<" + std::to_string(sent.size()) + " requests>";
    urlx::Values q = urlx::ParseQuery(sent[0].query);
    q.Del("alt");
    q.Del("prettyPrint");
    return q.Encode();
  }
};

TEST_F(ErrorSearchTest, RequestsCarryTheIntervalFilterAndOrderAsGiven) {
  struct Case {
    std::vector<std::string> args;  // below "vitals errors", --package p added
    std::string path;
    std::string query;
  };
  const std::string kIssues = "/v1beta1/apps/p/errorIssues:search";
  const std::string kReports = "/v1beta1/apps/p/errorReports:search";
  const std::vector<Case> cases = {
      {{"issues", "--from", "2025-01-01", "--to", "2025-01-31"},
       kIssues,
       "interval.endTime.day=1&interval.endTime.month=2&interval.endTime.year=2025&interval.startTime.day=1&"
       "interval.startTime.month=1&interval.startTime.year=2025&pageSize=50"},
      {{"issues"}, kIssues, "pageSize=50"},
      {{"reports", "--to", "2025-12-31"},
       kReports,
       "interval.endTime.day=1&interval.endTime.month=1&interval.endTime.year=2026&pageSize=50"},
      {{"reports", "--from", "2024-02-29", "--to", " 2024-02-29 "},
       kReports,
       "interval.endTime.day=1&interval.endTime.month=3&interval.endTime.year=2024&interval.startTime.day=29&"
       "interval.startTime.month=2&interval.startTime.year=2024&pageSize=50"},
      {{"issues", "--filter", "  ", "--order-by", " "}, kIssues, "pageSize=50"},
      {{"issues", "--filter", " errorIssueType = CRASH ", "--order-by", "errorReportCount desc ", "--page-size", "0"},
       kIssues,
       "filter=+errorIssueType+%3D+CRASH+&orderBy=errorReportCount+desc+&pageSize=0"},
      {{"reports", "--page-size", "5000"}, kReports, "pageSize=5000"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"vitals", "errors"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    backend.ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args) << r.err;
    EXPECT_EQ(OnlyQuery(), tc.query) << ::testing::PrintToString(args);
    auto sent = Sent();
    if (sent.size() == 1) {
      EXPECT_EQ(sent[0].google_path, tc.path);
    }
  }

  // --order-by belongs to issues only.
  RunResult r = Run({"vitals", "errors", "reports", "--package", "p", "--order-by", "x"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("order-by"));
}

TEST_F(ErrorSearchTest, ThePackageComesFromTheWholeChain) {
  runner.SetEnv("VANTOR_PACKAGE", "com.env");
  RunResult r = Run({"vitals", "errors", "issues"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/com.env/errorIssues:search");

  // A package stays one segment of the name.
  backend.ClearRequests();
  r = Run({"vitals", "errors", "reports", "--package", "a/b"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Sent().at(0).google_path, "/v1beta1/apps/a%2Fb/errorReports:search");

  runner.UnsetEnv("VANTOR_PACKAGE");
  backend.ClearRequests();
  r = Run({"vitals", "errors", "reports"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --package is required\n");
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ErrorSearchTest, OnePageOrEveryPage) {
  backend.OnRelay([](const FakeBackend::Request& r) {
    if (r.query.find("pageToken=p2") != std::string::npos) {
      return FakeBackend::Answer{200, R"({"errorIssues":[{"name":"i2","type":"ANR"}]})"};
    }
    return FakeBackend::Answer{200,
                               R"({"errorIssues":[{"name":"i1","cause":"","type":"CRASH"}],"nextPageToken":"p2"})"};
  });
  RunResult r = Run({"vitals", "errors", "issues", "--package", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"errorIssues":[{"name":"i1","type":"CRASH"}],"nextPageToken":"p2"})"
                   "\n");

  backend.ClearRequests();
  r = Run({"vitals", "errors", "issues", "--package", "p", "--paginate", "--filter", "x", "--from", "2025-01-01"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"name":"i1","type":"CRASH"},{"name":"i2","type":"ANR"}])"
                   "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The follow-up asks for the same search.
  urlx::Values second = urlx::ParseQuery(sent[1].query);
  EXPECT_EQ(second.Get("pageToken"), "p2");
  EXPECT_EQ(second.Get("filter"), "x");
  EXPECT_EQ(second.Get("interval.startTime.year"), "2025");

  backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{200, "{}"}; });
  r = Run({"vitals", "errors", "reports", "--package", "p", "--paginate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

TEST_F(ErrorSearchTest, FailuresNameTheSearch) {
  backend.OnRelay([](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"errorIssues":[{"name":"i1"}],"nextPageToken":"same"})"};
  });
  RunResult r = Run({"vitals", "errors", "issues", "--package", "p", "--paginate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: search error issues (paginate): pagination stopped: repeated page token after 2 pages\n");

  backend.OnRelay([](const FakeBackend::Request&) {
    return FakeBackend::GoogleError(404, "Requested entity was not found.", "NOT_FOUND");
  });
  r = Run({"vitals", "errors", "reports", "--package", "p"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, StartsWith("Error: search error reports: "));
  r = Run({"vitals", "errors", "reports", "--package", "p", "--paginate"});
  EXPECT_EQ(r.code, 4);
  EXPECT_THAT(r.err, StartsWith("Error: search error reports (paginate): "));

  backend.ClearRequests();
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"--from", "2025-1-1"}, "Error: invalid --from date \"2025-1-1\": expected YYYY-MM-DD\n"},
      {{"--to", " 2025-02-30"}, "Error: invalid --to date \" 2025-02-30\": expected YYYY-MM-DD\n"},
      {{"--from", "2025-02-01", "--to", "2025-01-31"}, "Error: --from must be on or before --to\n"},
  };
  for (const auto& [extra, err] : refusals) {
    std::vector<std::string> args = {"vitals", "errors", "issues", "--package", "p"};
    args.insert(args.end(), extra.begin(), extra.end());
    r = Run(args);
    EXPECT_EQ(r.code, 1) << err;
    EXPECT_EQ(r.err, err);
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(ErrorSearchTest, TheGroupReportsAStrayWord) {
  RunResult r = Run({"vitals", "errors", "foo"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, StartsWith("Unknown subcommand: foo\nUSAGE\n  vantor vitals errors <subcommand> [flags]\n"));
  r = Run({"vitals", "errors"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, StartsWith("USAGE\n"));
  EXPECT_THAT(r.err, HasSubstr("SUBCOMMANDS\n  issues   Search grouped error issues.\n"
                               "  reports  Search individual error reports.\n"));
}

}  // namespace
}  // namespace vantor::cli::vitals::errors
