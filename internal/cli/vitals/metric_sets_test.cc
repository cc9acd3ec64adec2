#include "internal/cli/vitals/metric_sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/cli/vitals/reporting_fixture_test.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/reportingclient/service.h"

namespace vantor::cli::vitals {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

class MetricSetsTest : public ReportingCommandTest {};

TEST_F(MetricSetsTest, GetPrintsTheAnswerAsGenericJSON) {
  backend.OnRelay([](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"name":"n","freshnessInfo":{"z":1e2,"a":"","b":1.50},"dims":[],"x":0})"};
  });
  RunResult r = Run({"vitals", "metric-sets", "get", "--package", "p", "--metric-set", " Slow-Start "});
  ASSERT_EQ(r.code, 0) << r.err;
  // Keys ascending, numbers as doubles print them, and nothing left out.
  EXPECT_EQ(r.out, R"({"dims":[],"freshnessInfo":{"a":"","b":1.5,"z":100},"name":"n","x":0})"
                   "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/p/slowStartRateMetricSet");
  EXPECT_EQ(sent[0].query, "");
  EXPECT_EQ(sent[0].Header("Accept"), "application/json");
  EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
  EXPECT_EQ(sent[0].body, "");

  // Every word names its set, the two memory sets included.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"anr", "anrRateMetricSet"},
      {"CRASH", "crashRateMetricSet"},
      {"error-count", "errorCountMetricSet"},
      {"excessive-wakeup", "excessiveWakeupRateMetricSet"},
      {"lmk", "lmkRateMetricSet"},
      {"slow-rendering", "slowRenderingRateMetricSet"},
      {"stuck-wakelock", "stuckBackgroundWakelockRateMetricSet"},
      {"anon-rss-swap-memory", "anonRssAndSwapMemoryUsageMetricSet"},
      {"bitmap-memory", "bitmapMemoryUsageMetricSet"},
  };
  for (const auto& [word, set] : words) EXPECT_EQ(metricSetOf(word).value_or("<none>"), set) << word;
  EXPECT_FALSE(metricSetOf("startup"));
  EXPECT_FALSE(metricSetOf(""));
}

TEST_F(MetricSetsTest, RefusedAnswersArePlainFailures) {
  backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{404, "  nope\n", {}, "text/plain"}; });
  RunResult r = Run({"vitals", "metric-sets", "get", "--package", "p", "--metric-set", " Slow-Start "});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: get Slow-Start metric-set descriptor: reporting request failed: 404 Not Found: nope\n");

  // A 2xx answer must be JSON; an empty one is not.
  backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{200, ""}; });
  r = Run({"vitals", "release-filters", "--package", "p"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: fetch reporting release-filter options: decode reporting response: unexpected end of JSON input\n");

  // A relay refusal keeps its own exit code through the wrapping.
  backend.OnRelay([](const FakeBackend::Request&) {
    return FakeBackend::Refusal(404, "google_play_app_not_found", "The app is not connected.");
  });
  r = Run({"vitals", "metric-sets", "get", "--package", "p", "--metric-set", "crash"});
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(MetricSetsTest, AnswersAreReadUpToSixteenMebibytes) {
  // A JSON text of exactly the limit decodes; one a byte longer is cut and does not.
  const std::string at_limit = "\"" + std::string(kMaxReportingAnswer - 2, 'a') + "\"";
  backend.OnRelay([&at_limit](const FakeBackend::Request&) { return FakeBackend::Answer{200, at_limit}; });
  RunResult r = Run({"vitals", "metric-sets", "get", "--package", "p", "--metric-set", "crash"});
  ASSERT_EQ(r.code, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.out.size(), kMaxReportingAnswer + 1);

  const std::string beyond = "\"" + std::string(kMaxReportingAnswer - 1, 'a') + "\"";
  backend.OnRelay([&beyond](const FakeBackend::Request&) { return FakeBackend::Answer{200, beyond}; });
  r = Run({"vitals", "metric-sets", "get", "--package", "p", "--metric-set", "anr"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: get anr metric-set descriptor: decode reporting response: unexpected end of JSON input\n");
}

TEST_F(MetricSetsTest, QueryPostsTheJSONBodyEvenUnderDryRun) {
  backend.OnRelay([](const FakeBackend::Request&) { return FakeBackend::Answer{200, R"({"rows":[]})"}; });
  const std::string file = home.Write("q.json", R"({"timelineSpec":{"aggregationPeriod":"DAILY"},
      "metrics":["distinctUsers"], "pageSize":1.0e3, "note":"<&>"})");
  for (const std::vector<std::string>& prefix : {std::vector<std::string>{}, std::vector<std::string>{"--dry-run"}}) {
    backend.ClearRequests();
    std::vector<std::string> args = prefix;
    args.insert(args.end(),
                {"vitals", "metric-sets", "query", "--package", "p", "--metric-set", "crash", "--json", " @ " + file});
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"rows\":[]}\n");
    EXPECT_EQ(r.err, "");
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/p/crashRateMetricSet:query");
    EXPECT_EQ(sent[0].Header("Accept"), "application/json");
    EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"metrics":["distinctUsers"],"note":"\u003c\u0026\u003e","pageSize":1000,)"
                            R"("timelineSpec":{"aggregationPeriod":"DAILY"}})");
  }
  // null is an accepted body, sent as it is.
  backend.ClearRequests();
  RunResult r = Run({"vitals", "metric-sets", "query", "--package", "p", "--metric-set", "lmk", "--json", "null"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Sent().at(0).body, "null");
}

TEST_F(MetricSetsTest, LocalChecksComeBeforeTheService) {
  // A service that cannot be made: every refusal below must come first.
  runner.hook = [](runtime::Runtime& rt) {
    rt.serviceFactories.Set<reportingclient::Service>(
        [](const ctx::Context&) -> errs::Result<std::shared_ptr<reportingclient::Service>> {
          return errkind::NewAuthError("authentication failed", errs::New("no credentials"), "");
        });
  };
  struct Case {
    std::vector<std::string> args;  // below "vitals metric-sets"
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get", "--metric-set", "startup"}, "Error: --metric-set must be one of the documented values\n"},
      {{"get"}, "Error: --metric-set must be one of the documented values\n"},
      {{"query", "--metric-set", "crash"}, "Error: --json is required\n"},
      {{"query", "--metric-set", "crash", "--json", "  "}, "Error: --json is required\n"},
      {{"query", "--metric-set", "x", "--json", "{}"}, "Error: --metric-set must be one of the documented values\n"},
      {{"query", "--metric-set", "crash", "--json", "[1]"},
       "Error: invalid --json: json: cannot unmarshal array (want object)\n"},
      {{"query", "--metric-set", "crash", "--json", R"("x")"},
       "Error: invalid --json: json: cannot unmarshal string (want object)\n"},
      {{"query", "--metric-set", "crash", "--json", "{} {}"}, "Error: invalid --json: expected one JSON value\n"},
      {{"query", "--metric-set", "crash", "--json", "@"}, "Error: invalid --json: invalid @file path\n"},
      {{"query", "--metric-set", "crash", "--json", R"({"a":[1e400]})"},
       "Error: invalid --json: json: cannot unmarshal number 1e400 (want number in range)\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"vitals", "metric-sets"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.err, tc.err);
  }
  // Then the service's failure, wrapped, with its exit code kept.
  RunResult r = Run({"vitals", "release-filters", "--package", "p"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, StartsWith("Error: create Play Developer Reporting service: authentication failed: "));
  r = Run({"vitals", "metric-sets", "query", "--package", "p", "--metric-set", "crash", "--json", "{}"});
  EXPECT_EQ(r.code, 3);
  EXPECT_THAT(r.err, StartsWith("Error: create Play Developer Reporting service: "));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MetricSetsTest, AddressesKeepThePackageOneSegment) {
  RunResult r = Run({"vitals", "release-filters", "--package", "a/b"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"vitals", "metric-sets", "get", "--package", "..", "--metric-set", "crash"});
  ASSERT_EQ(r.code, 0) << r.err;
  runner.SetEnv("VANTOR_PACKAGE", "com.env");
  r = Run({"vitals", "metric-sets", "get", "--metric-set", "bitmap-memory"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/a%2Fb:fetchReleaseFilterOptions");
  EXPECT_EQ(sent[1].google_path, "/v1beta1/apps/%2E%2E/crashRateMetricSet");
  EXPECT_EQ(sent[2].google_path, "/v1beta1/apps/com.env/bitmapMemoryUsageMetricSet");

  // Trailing slashes of the base go; the metric set is not escaped.
  reportingclient::Service svc;
  svc.BasePath = "https://reporting.example/base///";
  EXPECT_EQ(metricSetURL(svc, "a b/c", "x/y"), "https://reporting.example/base/v1beta1/apps/a%20b%2Fc/x/y");
}

TEST_F(MetricSetsTest, TheGroupShowsItsUsageOnly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"vitals", "metric-sets", "foo"}, std::vector<std::string>{"vitals", "metric-sets"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_THAT(r.err, StartsWith("USAGE\n  vantor vitals metric-sets <subcommand> [flags]\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Unknown subcommand")));
  }
}

}  // namespace
}  // namespace vantor::cli::vitals
