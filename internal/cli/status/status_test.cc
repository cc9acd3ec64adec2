// status against the stateful fake Play model, whose Reporting routes stand behind the
// Reporting client through its service slot (or the relay): the snapshot's order and window,
// the failing sources, and the watch loop.
#include "internal/cli/status/status.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/jsonx/parse.h"
#include "internal/reportingclient/service.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "testsupport/fake_play.h"
#include "testsupport/fake_vitals.h"
#include "testsupport/interrupt.h"

namespace vantor::cli::status {
namespace {

using ::testing::HasSubstr;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kReporting = "/v1beta1/apps/p/";

// A metrics row of a day in May 2024.
std::string row(int day, const std::string& dimensions, const std::string& metrics) {
  return R"({"aggregationPeriod":"DAILY","startTime":{"year":2024,"month":5,"day":)" + std::to_string(day) +
         R"(,"timeZone":{"id":"America/Los_Angeles"}},"dimensions":[)" + dimensions + R"(],"metrics":[)" + metrics +
         "]}";
}

std::string startType(const std::string& type) {
  return R"({"dimension":"startType","stringValue":")" + type + R"("})";
}

std::string rate(const std::string& metric, const std::string& value) {
  return R"({"metric":")" + metric + R"(","decimalValue":{"value":")" + value + R"("}})";
}

std::string daily(int day) {
  return R"({"freshnesses":[{"aggregationPeriod":"HOURLY","latestEndTime":{"year":2024,"month":5,"day":2,"hours":3}},)"
         R"({"aggregationPeriod":"DAILY","latestEndTime":{"year":2024,"month":5,"day":)" +
         std::to_string(day) + R"(,"timeZone":{"id":"America/Los_Angeles"}}}]})";
}

// Production releases in an order the snapshot changes.
constexpr const char* kState = R"({"apps":{"p":{"tracks":[{"track":"production","releases":[)"
                               R"({"status":"inProgress","versionCodes":["99"],"userFraction":0.1},)"
                               R"({"status":"inProgress","versionCodes":["100"]},)"
                               R"({"status":"completed","name":"b","versionCodes":["100","99"]},)"
                               R"({"status":"completed","name":"a","versionCodes":["5"]},)"
                               R"({"status":"draft","userFraction":0}]}]}}})";

class StatusTest : public leaf::PlayCommandTest {
 protected:
  StatusTest() {
    EXPECT_FALSE(play.Seed(kState));
    auto clock = std::make_shared<timex::FixedClock>(timex::Time::Date(2024, 5, 20, 10, 30, 0, 500000000));
    runner.clock = clock;
    testsupport::ServeVitalsMetricSets(fake, clock);
    testsupport::ServeVitalsQueries(fake);
    // The Reporting client on the fake: the production client's HTTP stack, the fake's base.
    runner.hook = [this](runtime::Runtime& rt) {
      if (!reporting_on_fake) return;
      rt.serviceFactories.Set<reportingclient::Service>(
          [this](const ctx::Context& c) -> errs::Result<std::shared_ptr<reportingclient::Service>> {
            if (reporting_failure) return reporting_failure;
            auto client = reportingclient::newHTTPClient(c, nullptr);
            if (!client.ok()) return client.error();
            auto svc = std::make_shared<reportingclient::Service>();
            svc->API = googleapi::Client(*client, fake.BaseURL());
            svc->BasePath = fake.BaseURL();
            return svc;
          });
    };
  }

  // Vitals with data ending yesterday (startup), three days ago (wakeup) and today
  // (wakelock); startup rows of several start types and dates, wakeup rows with every kind of
  // dimension value; Play refuses slow-rendering metrics to apps that are not games.
  void ScriptVitals() {
    fake.On("GET", kReporting + "slowStartRateMetricSet")
        .Reply(FakeGoogle::JSON(R"({"freshnessInfo":)" + daily(19) + "}"));
    fake.On("GET", kReporting + "excessiveWakeupRateMetricSet")
        .Reply(FakeGoogle::JSON(R"({"freshnessInfo":)" + daily(17) + "}"));
    fake.On("GET", kReporting + "slowRenderingRateMetricSet")
        .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission"));
    fake.On("POST", kReporting + "slowStartRateMetricSet:query")
        .Reply(FakeGoogle::JSON(R"({"rows":[)" + row(12, startType("COLD"), rate("slowStartRate", "0.1")) + "," +
                                row(14, startType("COLD"), rate("slowStartRate", "0.2")) + "," +
                                row(14, startType("WARM"), rate("slowStartRate", "0.05")) + "," +
                                row(13, startType("COLD"), rate("slowStartRate", "0.3")) + "," +
                                row(16, "", rate("slowStartRate", "0.4")) + "]}"));
    fake.On("POST", kReporting + "excessiveWakeupRateMetricSet:query")
        .Reply(FakeGoogle::JSON(
            R"({"rows":[)" + row(11, "", rate("excessiveWakeupRate", "0.01")) + "," +
            row(12, R"({"dimension":"apiLevel","int64Value":"33"},{"dimension":"deviceType","valueLabel":"Phone"})",
                rate("excessiveWakeupRate", "0.03") + R"(,{"metric":"distinctUsers"})") +
            "]}"));
  }

  testsupport::FakePlay play{fake};
  bool reporting_on_fake = true;
  errs::Error reporting_failure;
};

TEST_F(StatusTest, PrintsOneOrderedSnapshot) {
  ScriptVitals();
  RunResult r = Run({"status", "--package", " p "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      R"({"package":"p","generated_at":"2024-05-20T10:30:00.5Z","watch":false,"status":"ok",)"
      R"("sources":[{"name":"tracks","ok":true},{"name":"vitals","ok":true}],)"
      R"("tracks":{"edit_id":"edit-1","tracks":[{"track":"alpha","releases":null},{"track":"beta","releases":null},)"
      R"({"track":"internal","releases":null},{"track":"production","releases":[)"
      R"({"name":"a","status":"completed","version_codes":[5]},)"
      R"({"name":"b","status":"completed","version_codes":[100,99]},)"
      R"({"status":"draft","version_codes":null},)"
      R"({"status":"inProgress","version_codes":[100]},)"
      R"({"status":"inProgress","version_codes":[99],"user_fraction":0.1}]}]},)"
      R"("vitals":{"window":{"start":"2024-05-10","end":"2024-05-17"},)"
      R"("startup":{"metric_set":"apps/p/slowStartRateMetricSet","rows":5,"latest_by_start_type":{)"
      R"("COLD":{"start_time":"2024-05-14","aggregation_period":"DAILY","dimensions":{"startType":"COLD"},)"
      R"("metrics":{"slowStartRate":"0.2"}},)"
      R"("WARM":{"start_time":"2024-05-14","aggregation_period":"DAILY","dimensions":{"startType":"WARM"},)"
      R"("metrics":{"slowStartRate":"0.05"}}}},)"
      R"("rendering_skipped":"Play serves slow rendering metrics only for games",)"
      R"("battery":{"wakeup":{"metric_set":"apps/p/excessiveWakeupRateMetricSet","rows":2,)"
      R"("latest":{"start_time":"2024-05-12","aggregation_period":"DAILY",)"
      R"("dimensions":{"apiLevel":"33","deviceType":"Phone"},)"
      R"("metrics":{"distinctUsers":"","excessiveWakeupRate":"0.03"}}},)"
      R"("wakelock":{"metric_set":"apps/p/stuckBackgroundWakelockRateMetricSet","rows":7,)"
      R"("latest":{"start_time":"2024-05-16","aggregation_period":"DAILY","metrics":{"distinctUsers":"1000",)"
      R"("stuckBgWakelockRate":"0.01","stuckBgWakelockRate28dUserWeighted":"0.01",)"
      R"("stuckBgWakelockRate7dUserWeighted":"0.01"}}}}}})"
      "\n");
  EXPECT_EQ(play.Edits()[0].Status, "deleted");

  // The wakelock query went to the strict fake, which checks the body as Google does.
  EXPECT_EQ(fake.RequestsTo("POST", kReporting + "stuckBackgroundWakelockRateMetricSet:query").size(), 1u);
  auto query = fake.RequestsTo("POST", kReporting + "slowStartRateMetricSet:query");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(textx::TrimSpace(query[0].Body),
            R"({"dimensions":["startType"],"metrics":["slowStartRate","slowStartRate7dUserWeighted",)"
            R"("slowStartRate28dUserWeighted","distinctUsers"],"timelineSpec":{"aggregationPeriod":"DAILY",)"
            R"("endTime":{"day":17,"month":5,"year":2024},"startTime":{"day":10,"month":5,"year":2024}},)"
            R"("userCohort":"OS_PUBLIC"})");
  EXPECT_TRUE(fake.RequestsTo("POST", kReporting + "slowRenderingRateMetricSet:query").empty());
}

TEST_F(StatusTest, RenderingServedIsQueriedWithoutDimensions) {
  RunResult r = Run({"status", "--package", "p", "--pretty"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\n    \"rendering\": {\n      \"metric_set\": \"apps/p/slowRenderingRateMetricSet\",\n"
                               "      \"rows\": 7,\n"));
  auto query = fake.RequestsTo("POST", kReporting + "slowRenderingRateMetricSet:query");
  ASSERT_EQ(query.size(), 1u);
  EXPECT_THAT(query[0].Body, HasSubstr(R"({"metrics":["slowRenderingRate20Fps",)"));
}

TEST_F(StatusTest, FailingSources) {
  // Reporting failing: degraded, the tracks still there, exit 0.
  fake.OnPrefix("GET", "/v1beta1/").Reply(FakeGoogle::GoogleError(401, "Request had invalid credentials."));
  RunResult r = Run({"status", "--package", "p"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("status":"degraded","sources":[{"name":"tracks","ok":true},{"name":"vitals",)"
                               R"("ok":false,"error":"status vitals freshness query failed: googleapi: Error 401: )"
                               R"(Request had invalid credentials."}],"tracks":{"edit_id":)"));
  EXPECT_THAT(r.out, Not(HasSubstr(R"("vitals":{)")));

  // A query failing ends the source too; a service that cannot be made gives its own text.
  fake.On("POST", kReporting + "excessiveWakeupRateMetricSet:query").Reply(FakeGoogle::GoogleError(500, "boom"));
  reporting_failure = errs::New("no reporting here");
  fake.On("POST", leaf::kApps + "p/edits").Reply(FakeGoogle::GoogleError(403, "Forbidden."));
  r = Run({"status", "--package", "p"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            R"({"package":"p","generated_at":"2024-05-20T10:30:00.5Z","watch":false,"status":"error","sources":[)"
            R"({"name":"tracks","ok":false,"error":"tracks: create edit: googleapi: Error 403: Forbidden."},)"
            R"({"name":"vitals","ok":false,"error":"no reporting here"}]})"
            "\n");
}

// A dry run opens no edit: the tracks source says it was not read, and nothing goes to the
// edits of the app.
TEST_F(StatusTest, ADryRunDoesNotReadTracksThroughAnEditOfNoName) {
  RunResult r = Run({"--dry-run", "status", "--package", "p"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("sources":[{"name":"tracks","ok":false,"error":"tracks: not read: a dry run )"
                               R"(cannot read through an edit it does not open"},{"name":"vitals","ok":true}])"));
  EXPECT_THAT(r.out, Not(HasSubstr(R"("tracks":{)")));
  EXPECT_THAT(r.out, Not(HasSubstr("Resource not found")));
  for (const auto& req : APIRequests()) EXPECT_THAT(req.Path, Not(HasSubstr("/edits"))) << req.Method;
}

TEST_F(StatusTest, AQueryFailureDropsTheWholeVitalsSource) {
  fake.On("POST", kReporting + "excessiveWakeupRateMetricSet:query").Reply(FakeGoogle::GoogleError(400, "bad"));
  RunResult r = Run({"status", "--package", "p"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"({"name":"vitals","ok":false,"error":"status battery wakeup query failed: )"
                               R"(googleapi: Error 400: bad"}],"tracks":)"));
  EXPECT_THAT(r.out, Not(HasSubstr("startup")));
}

TEST_F(StatusTest, EntriesWithoutNamesStillPrintTheirTextKeys) {
  fake.On("GET", leaf::kApps + "p/edits/edit-1/tracks").Reply(FakeGoogle::JSON(R"({"tracks":[{"releases":[{}]}]})"));
  RunResult r = Run({"status", "--package", "p"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("tracks":[{"track":"","releases":[{"status":"","version_codes":null}]}]})"));
}

TEST_F(StatusTest, ThroughTheRelay) {
  reporting_on_fake = false;
  play.ServeRelay("team-token");
  runner.mode = testsupport::kRelay;
  runner.SetEnv("CORVANE_BACKEND_URL", fake.URL()).SetEnv("CORVANE_TEAM_TOKEN", "team-token");
  RunResult r = Run({"status", "--package", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(R"("status":"ok")"));
  EXPECT_THAT(r.out, HasSubstr(R"("window":{"start":"2024-05-13","end":"2024-05-20"})"));
  EXPECT_FALSE(
      fake.RequestsTo("POST", "/api/teams/self/google-play/relay/playdeveloperreporting.googleapis.com/").empty());
}

TEST_F(StatusTest, FlagChecksComeFirst) {
  runner.SetEnv("VANTOR_PACKAGE", "p");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"status"}, "Error: --package is required\n"},
      {{"status", "--package", "  "}, "Error: --package is required\n"},
      {{"status", "--package", "p", "--watch", "--poll-interval", "0"},
       "Error: --poll-interval must be greater than 0\n"},
      {{"status", "--package", "p", "--watch", "--poll-interval", "-1s"},
       "Error: --poll-interval must be greater than 0\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(APIRequests().empty());
}

// Interrupts the run once the fake has seen n complete cycles (n temporary edits deleted).
std::thread interruptAfterCycles(const FakeGoogle& fake, size_t n) {
  // Well inside the 1.5 s pause, and late enough for the other sources of the cycle to finish
  // on a loaded machine.
  return testsupport::InterruptWhen([&fake, n] { return fake.RequestsTo("DELETE", leaf::kApps + "p/edits/").size() >= n; },
                                    std::chrono::milliseconds(900));
}

TEST_F(StatusTest, WatchEndsWithTheInterruptAfterTheLastSnapshot) {
  std::thread interrupter = interruptAfterCycles(fake, 1);
  RunResult r = Run({"status", "--package", "p", "--watch", "--poll-interval", "1500ms"});
  interrupter.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: context canceled\n");
  EXPECT_THAT(r.out, HasSubstr(R"("watch":true,"poll_interval_seconds":1,"status":"ok")"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

TEST_F(StatusTest, AFailedCycleDoesNotEndTheWatch) {
  fake.OnPrefix("", "/v1beta1/").Reply(FakeGoogle::GoogleError(401, "no"));
  fake.OnPrefix("", leaf::kApps).Reply(FakeGoogle::GoogleError(401, "no"));
  std::thread interrupter =
      testsupport::InterruptWhen([this] { return fake.RequestsTo("POST", leaf::kApps + "p/edits").size() >= 3; });
  RunResult r = Run({"status", "--package", "p", "--watch", "--poll-interval", "10ms"});
  interrupter.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: context canceled\n");
  EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_THAT(r.out, HasSubstr(R"("watch":true,"status":"error")"));
}

// Interrupted while the tracks request and the delete of its temporary edit both stall: the
// delete gets the clean-up bound (here the configured 2 s; 10 s at most without one), and the
// run ends naming the edit that stays.
TEST_F(StatusTest, AnInterruptEndsTheRunWhenTheCleanUpStalls) {
  env.env.Set("VANTOR_TIMEOUT", "2s");
  testsupport::StallGate gate;
  fake.OnRegex("GET", leaf::kApps + "p/edits/[^/]+/tracks").Handle(gate.Hold(FakeGoogle::JSON("{}")));
  fake.OnRegex("DELETE", leaf::kApps + "p/edits/[^/]+").Handle(gate.Hold(FakeGoogle::Empty(204)));
  std::thread interrupter =
      testsupport::InterruptWhen([this] { return !fake.RequestsTo("GET", leaf::kApps + "p/edits/edit-1/tracks").empty(); });
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Run({"status", "--package", "p"});
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: tracks: list: context canceled; the temporary edit edit-1 was not deleted (it did not finish in "
            "time): delete it with vantor edits delete --package p --edit edit-1 --confirm\n");
  EXPECT_EQ(fake.RequestsTo("DELETE", leaf::kApps + "p/edits/edit-1").size(), 1u);
}

// A second interrupt stops the clean-up at once, with no time-out configured.
TEST_F(StatusTest, ASecondInterruptEndsTheCleanUpAtOnce) {
  testsupport::StallGate gate;
  fake.OnRegex("GET", leaf::kApps + "p/edits/[^/]+/tracks").Handle(gate.Hold(FakeGoogle::JSON("{}")));
  fake.OnRegex("DELETE", leaf::kApps + "p/edits/[^/]+").Handle(gate.Hold(FakeGoogle::Empty(204)));
  std::thread first =
      testsupport::InterruptWhen([this] { return !fake.RequestsTo("GET", leaf::kApps + "p/edits/edit-1/tracks").empty(); });
  std::atomic<int64_t> second_at{0};
  std::thread second = testsupport::InterruptWhen([&] {
    if (fake.RequestsTo("DELETE", leaf::kApps + "p/edits/edit-1").empty()) return false;
    second_at = std::chrono::steady_clock::now().time_since_epoch().count();
    return true;
  });
  RunResult r = Run({"status", "--package", "p"});
  const auto end = std::chrono::steady_clock::now();
  first.join();
  second.join();
  ASSERT_NE(second_at.load(), 0);
  EXPECT_LT(end - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(second_at.load())),
            std::chrono::seconds(2));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("the temporary edit edit-1 was not deleted (it was interrupted): delete it with "
                               "vantor edits delete --package p --edit edit-1 --confirm\n"));
}

}  // namespace
}  // namespace vantor::cli::status
