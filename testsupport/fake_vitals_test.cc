#include "testsupport/fake_vitals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/error.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/error_matchers.h"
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

// The main path of `vitals crashes query` as a shell runs it: vantor-fake-play in the
// background, the shipped program relaying through it.
TEST(FakeVitalsProgramTest, CrashQueryFromTheShell) {
  TempDir dir("fake-vitals");
  const std::string port_file = dir.Join("port");
  auto [bg, stop] = ctx::WithCancel(ctx::Context());
  std::thread fake([bg = bg, &port_file] {
    (void)localexec::SystemRunner()->Run(
        bg, {.Executable = VANTOR_FAKE_PLAY_BIN, .Args = {"--port-file", port_file, "--team-token", "t"}});
  });
  int port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    const std::string text = ReadFileOrEmpty(port_file);
    if (!text.empty()) port = std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(port, 0);

  RunResult r =
      RunProcess({.Executable = VANTOR_BIN,
                  .Args = {"vitals", "crashes", "query", "--package", "com.example.app", "--from", "2025-01-01", "--to",
                           "2025-01-31"},
                  .Dir = dir.Path(),
                  .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off",
                                                  "CORVANE_BACKEND_URL=http://127.0.0.1:" + std::to_string(port),
                                                  "CORVANE_TEAM_TOKEN=t"}});
  httplib::Client cli("127.0.0.1", port);
  auto log = cli.Get("/_fake/log");
  stop();
  fake.join();

  ASSERT_EQ(r.code, 0) << r.err;
  const Value printed = parse(r.out);
  EXPECT_EQ(r.out, jsonx::Marshal(printed) + "\n");  // one compact line
  EXPECT_EQ(printed.Get("rows").size(), 31u);
  ASSERT_TRUE(log);
  const Value sent = parse(log->body);  // exactly one request: one JSON line
  EXPECT_EQ(sent.Get("method").string_value(), "POST");
  EXPECT_EQ(sent.Get("path").string_value(),
            "/api/teams/self/google-play/relay/playdeveloperreporting.googleapis.com/v1beta1/apps/com.example.app/"
            "crashRateMetricSet:query");
  EXPECT_EQ(jsonx::Marshal(sent.Get("headers").Get("Authorization")), R"(["Bearer t"])");
  EXPECT_EQ(jsonx::Marshal(parse(sent.Get("body").string_value())),
            R"({"metrics":["crashRate","crashRate7dUserWeighted","crashRate28dUserWeighted","userPerceivedCrashRate",)"
            R"("userPerceivedCrashRate7dUserWeighted","userPerceivedCrashRate28dUserWeighted","distinctUsers"],)"
            R"("pageSize":1000,"timelineSpec":{"aggregationPeriod":"DAILY","endTime":{"day":1,"month":2,"year":2025},)"
            R"("startTime":{"day":1,"month":1,"year":2025}}})");
}

}  // namespace
}  // namespace vantor::testsupport
