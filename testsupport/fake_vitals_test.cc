#include "testsupport/fake_vitals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/error.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/error_matchers.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::testsupport {
namespace {

using jsonx::Value;
using ::testing::Field;
using ::testing::HasSubstr;

Value parse(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

class FakeVitalsTest : public ::testing::Test {
 protected:
  void SetUp() override { ServeVitalsQueries(google); }

  errs::Result<Value> query(const std::string& metric_set, const std::string& body) {
    return api.Do(c, googleapi::Call("playdeveloperreporting.vitals.crashrate.query")
                         .PathSegments("name", {"apps", "com.example.app", metric_set})
                         .Body(parse(body)));
  }

  FakeGoogle google;
  ctx::Context c;
  googleapi::Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), google.BaseURL()};
};

TEST_F(FakeVitalsTest, OneRowPerDayInPages) {
  auto first = query("slowStartRateMetricSet", R"({"dimensions":["startType"],"metrics":["slowStartRate"],"pageSize":2,
      "timelineSpec":{"aggregationPeriod":"DAILY","startTime":{"year":2024,"month":2,"day":28},
                      "endTime":{"year":2024,"month":3,"day":2}}})");
  ASSERT_THAT(first, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(first->Get("rows")[1]),
            R"({"aggregationPeriod":"DAILY","startTime":{"year":2024,"month":2,"day":29,"timeZone":)"
            R"({"id":"America/Los_Angeles"}},"dimensions":[{"dimension":"startType","stringValue":"all"}],)"
            R"("metrics":[{"metric":"slowStartRate","decimalValue":{"value":"0.01"}}]})");
  EXPECT_EQ(first->Get("nextPageToken").string_value(), "row-2");

  auto last = query("slowStartRateMetricSet", R"({"metrics":["distinctUsers"],"pageSize":2,"pageToken":"row-2",
      "timelineSpec":{"aggregationPeriod":"DAILY","startTime":{"year":2024,"month":2,"day":28},
                      "endTime":{"year":2024,"month":3,"day":2}}})");
  ASSERT_THAT(last, IsSuccess());
  EXPECT_EQ(last->Get("rows").size(), 1u);
  EXPECT_EQ(last->Get("rows")[0].Get("startTime").Get("day").Int64(), 1);
  EXPECT_FALSE(last->Has("nextPageToken"));

  auto one_day = query("crashRateMetricSet", R"({"metrics":["distinctUsers"],
      "timelineSpec":{"aggregationPeriod":"DAILY","startTime":{"year":2025,"month":1,"day":5}}})");
  ASSERT_THAT(one_day, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(one_day->Get("rows")[0].Get("metrics")),
            R"([{"metric":"distinctUsers","decimalValue":{"value":"1000"}}])");
  EXPECT_EQ(one_day->Get("rows").size(), 1u);

  auto no_timeline = query("anrRateMetricSet", R"({"metrics":["anrRate"]})");
  ASSERT_THAT(no_timeline, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(*no_timeline), "{}");
}

TEST_F(FakeVitalsTest, RefusesWhatGoogleRefuses) {
  auto code = [](int status) { return WrapsKind<googleapi::Error>(Field(&googleapi::Error::Code, status)); };
  EXPECT_THAT(query("crashRateMetricSet", R"({"metrics":["crashRate"],"filter":"x","bogus":1})"), code(400));
  EXPECT_THAT(query("crashRateMetricSet", R"({"pageSize":10})"), code(400));
  EXPECT_THAT(query("crashRateMetricSet", R"({"metrics":["crashRate"],"pageToken":"other"})"), code(400));
  EXPECT_THAT(query("crashRateMetricSet", R"({"metrics":["crashRate"],"timelineSpec":{"aggregationPeriod":"DAILY",
      "startTime":{"year":2025,"month":1,"day":5},"endTime":{"year":2025,"month":1,"day":5}}})"),
              code(400));
  EXPECT_THAT(query("noSuchMetricSet", R"({"metrics":["x"]})"), code(404));
}

TEST_F(FakeVitalsTest, MetricSetsAnswerTheirFreshness) {
  ServeVitalsMetricSets(google, std::make_shared<timex::FixedClock>(timex::Time::Date(2024, 5, 20, 23, 0, 0, 0)));
  auto get = [&](const std::string& metric_set) {
    return api.Do(c, googleapi::Call("playdeveloperreporting.vitals.slowstartrate.get")
                         .PathSegments("name", {"apps", "com.example.app", metric_set}));
  };
  auto set = get("slowStartRateMetricSet");
  ASSERT_THAT(set, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(*set),
            R"({"name":"apps/com.example.app/slowStartRateMetricSet","freshnessInfo":{"freshnesses":[)"
            R"({"aggregationPeriod":"DAILY","latestEndTime":{"year":2024,"month":5,"day":20,"timeZone":)"
            R"({"id":"America/Los_Angeles"}}},{"aggregationPeriod":"HOURLY","latestEndTime":{"year":2024,"month":5,)"
            R"("day":20,"timeZone":{"id":"America/Los_Angeles"}}}]}})");
  EXPECT_THAT(get("noSuchMetricSet"), WrapsKind<googleapi::Error>(Field(&googleapi::Error::Code, 404)));
}

TEST_F(FakeVitalsTest, FindingsAreMadeUpFromTheRequest) {
  ServeVitalsFindings(google);
  auto list = [&](const std::string& filter, const std::string& page_size, const std::string& token = "") {
    googleapi::Call call("playdeveloperreporting.anomalies.list");
    call.PathSegments("parent", {"apps", "a/b"}).Query("filter", filter).Query("pageSize", page_size);
    if (!token.empty()) call.Query("pageToken", token);
    return api.Do(c, call);
  };
  // 2026-03-30 to 2026-04-02 (three days); the sets take turns by the day's number.
  const std::string window = R"(activeBetween("2026-03-29T12:00:00Z", "2026-04-02T00:00:00Z"))";
  auto first = list(window, "2");
  ASSERT_THAT(first, IsSuccess());
  EXPECT_EQ(first->Get("nextPageToken").string_value(), "anomaly-2");
  const Value& anomaly = first->Get("anomalies")[0];
  EXPECT_EQ(anomaly.Get("name").string_value(), "apps/a/b/anomalies/2026-03-30");
  EXPECT_EQ(anomaly.Get("metricSet").string_value(), "apps/a/b/errorCountMetricSet");
  EXPECT_EQ(first->Get("anomalies")[1].Get("metricSet").string_value(), "apps/a/b/slowRenderingRateMetricSet");
  auto last = list(window, "500", "anomaly-2");
  ASSERT_THAT(last, IsSuccess());
  EXPECT_EQ(last->Get("anomalies").size(), 1u);
  EXPECT_FALSE(last->Has("nextPageToken"));

  auto code = [](int status) { return WrapsKind<googleapi::Error>(Field(&googleapi::Error::Code, status)); };
  EXPECT_THAT(list("activeBetween(UNBOUNDED, UNBOUNDED)", "1"), code(400));
  EXPECT_THAT(list(window, "-1"), code(400));
  EXPECT_THAT(list(window, "1", "other"), code(400));

  auto search = [&](const char* method, std::vector<std::pair<std::string, std::string>> query) {
    googleapi::Call call(method);
    call.PathSegments("parent", {"apps", "p"});
    for (auto& [k, v] : query) call.Query(k, v);
    return api.Do(c, call);
  };
  const char* kIssues = "playdeveloperreporting.vitals.errors.issues.search";
  const char* kReports = "playdeveloperreporting.vitals.errors.reports.search";
  auto issues = search(kIssues, {{"filter", "errorIssueType = ANR"}, {"orderBy", "distinctUsers desc"}});
  ASSERT_THAT(issues, IsSuccess());
  EXPECT_EQ(jsonx::Marshal(*issues),
            R"({"errorIssues":[{"name":"apps/p/errorIssues/2","type":"ANR","cause":"java.lang.IllegalStateException",)"
            R"("location":"com.example.Main.onCreate","errorReportCount":"20","distinctUsers":"6"}]})");
  auto reports = search(kReports, {{"pageSize", "5"}});
  ASSERT_THAT(reports, IsSuccess());
  EXPECT_EQ(reports->Get("errorReports").size(), 5u);
  EXPECT_EQ(reports->Get("nextPageToken").string_value(), "error-5");
  EXPECT_THAT(search(kIssues, {{"filter", "nonsense"}}), code(400));
  EXPECT_THAT(search(kReports, {{"orderBy", "distinctUsers desc"}}), code(400));
  EXPECT_THAT(search(kIssues, {{"interval.startTime.year", "2025"}}), code(400));
  EXPECT_THAT(
      search(kIssues,
             {{"interval.endTime.year", "2025"}, {"interval.endTime.month", "2"}, {"interval.endTime.day", "30"}}),
      code(400));

  auto filters = api.Do(
      c, googleapi::Call("playdeveloperreporting.apps.fetchReleaseFilterOptions").PathSegments("name", {"apps", "p"}));
  ASSERT_THAT(filters, IsSuccess());
  EXPECT_EQ(filters->Get("tracks").size(), 2u);
}

// vantor-fake-play in the background and the shipped program relaying through it, as a
// shell runs them.
class FakeVitalsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(fake.port(), 0); }

  RunResult Run(std::vector<std::string> args) const { return fake.RunRelayed(VANTOR_BIN, std::move(args), "t"); }
  std::vector<Value> TakeLog() const { return fake.TakeLog(); }

  static constexpr const char* kRelay =
      "/api/teams/self/google-play/relay/playdeveloperreporting.googleapis.com/v1beta1/apps/com.example.app";

  TempDir dir{"fake-vitals"};
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--team-token", "t"}};
};

TEST_F(FakeVitalsProgramTest, CrashQueryFromTheShell) {
  RunResult r =
      Run({"vitals", "crashes", "query", "--package", "com.example.app", "--from", "2025-01-01", "--to", "2025-01-31"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Value printed = parse(r.out);
  EXPECT_EQ(r.out, jsonx::Marshal(printed) + "\n");  // one compact line
  EXPECT_EQ(printed.Get("rows").size(), 31u);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  const Value& sent = log[0];
  EXPECT_EQ(sent.Get("method").string_value(), "POST");
  EXPECT_EQ(sent.Get("path").string_value(), std::string(kRelay) + "/crashRateMetricSet:query");
  EXPECT_EQ(jsonx::Marshal(sent.Get("headers").Get("Authorization")), R"(["Bearer t"])");
  EXPECT_EQ(jsonx::Marshal(parse(sent.Get("body").string_value())),
            R"({"metrics":["crashRate","crashRate7dUserWeighted","crashRate28dUserWeighted","userPerceivedCrashRate",)"
            R"("userPerceivedCrashRate7dUserWeighted","userPerceivedCrashRate28dUserWeighted","distinctUsers"],)"
            R"("pageSize":1000,"timelineSpec":{"aggregationPeriod":"DAILY","endTime":{"day":1,"month":2,"year":2025},)"
            R"("startTime":{"day":1,"month":1,"year":2025}}})");
}

// The main paths of anomalies, error searches, metric sets and release filters.
TEST_F(FakeVitalsProgramTest, FindingsAndMetricSetsFromTheShell) {
  // 31 days of March; every fourth anomaly is a crash-rate one.
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "com.example.app", "--from", "2026-03-01", "--to",
                     "2026-03-31", "--type", "crash", "--limit", "5"});
  ASSERT_EQ(r.code, 0) << r.err;
  Value printed = parse(r.out);
  ASSERT_EQ(printed.Get("anomalies").size(), 5u);
  EXPECT_EQ(printed.Get("anomalies")[4].Get("metricSet").string_value(), "apps/com.example.app/crashRateMetricSet");
  auto log = TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].Get("path").string_value(), std::string(kRelay) + "/anomalies");
  EXPECT_THAT(log[0].Get("query").string_value(),
              HasSubstr("filter=activeBetween%28%222026-03-01T00%3A00%3A00Z%22%2C+%222026-04-01T00%3A00%3A00Z%22%29"));

  r = Run({"vitals", "errors", "issues", "--package", "com.example.app", "--from", "2025-01-01", "--to", "2025-01-31",
           "--paginate", "--page-size", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(parse(r.out).size(), 3u);
  log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Get("path").string_value(), std::string(kRelay) + "/errorIssues:search");
  EXPECT_THAT(log[0].Get("query").string_value(),
              HasSubstr("interval.endTime.day=1&interval.endTime.month=2&interval.endTime.year=2025&"
                        "interval.startTime.day=1&interval.startTime.month=1&interval.startTime.year=2025&pageSize=2"));

  r = Run({"vitals", "metric-sets", "get", "--package", "com.example.app", "--metric-set", " Slow-Start "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(parse(r.out).Get("name").string_value(), "apps/com.example.app/slowStartRateMetricSet");

  const std::string query = dir.Write("q.json", R"({"metrics":["distinctUsers"],"pageSize":1000,
      "timelineSpec":{"aggregationPeriod":"DAILY","startTime":{"year":2025,"month":1,"day":1},
                      "endTime":{"year":2025,"month":1,"day":3}}})");
  r = Run({"--dry-run", "vitals", "metric-sets", "query", "--package", "com.example.app", "--metric-set", "crash",
           "--json", "@" + query});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(parse(r.out).Get("rows").size(), 2u);

  r = Run({"vitals", "release-filters", "--package", "com.example.app"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(parse(r.out).Get("tracks")[0].Get("type").string_value(), "PRODUCTION");

  log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Get("path").string_value(), std::string(kRelay) + "/slowStartRateMetricSet");
  EXPECT_EQ(log[1].Get("method").string_value(), "POST");
  EXPECT_EQ(log[1].Get("path").string_value(), std::string(kRelay) + "/crashRateMetricSet:query");
  EXPECT_EQ(log[2].Get("path").string_value(), std::string(kRelay) + ":fetchReleaseFilterOptions");
}

}  // namespace
}  // namespace vantor::testsupport
