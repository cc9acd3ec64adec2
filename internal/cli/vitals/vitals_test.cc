// `vantor vitals` as a user runs it: the shipped executable as a child process, in relay mode
// against the fake Corvane backend (which records every request), in a scratch working
// directory of its own.
#include "internal/cli/vitals/vitals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/relay_program.h"

namespace vantor::cli::vitals {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeBackend;
using testsupport::RunResult;

constexpr const char* kPkg = "com.example.app";
constexpr const char* kReportingHost = "playdeveloperreporting.googleapis.com";
const std::string kCrashPath = "/v1beta1/apps/com.example.app/crashRateMetricSet:query";

std::string compact(const std::string& json_text) {
  auto v = jsonx::Parse(json_text);
  return v.ok() ? jsonx::Marshal(*v) : "<not JSON: " + json_text + ">";
}

// A member of a sent body as compact JSON, or "<absent>".
std::string member(const std::string& body, const std::string& key) {
  auto v = jsonx::Parse(body);
  if (!v.ok()) return "<not JSON>";
  const jsonx::Value* m = v->Find(key);
  return m ? jsonx::Marshal(*m) : "<absent>";
}

class VitalsEndToEnd : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) const {
    return relay.Run(args, extra_env);
  }
  // The relayed requests to the Reporting API.
  std::vector<FakeBackend::Request> Sent() const { return relay.Relayed(kReportingHost); }

  // Answers the pages in turn (a failure once they run out).
  void AnswerPages(const std::vector<std::string>& pages) {
    answer = [pages, served = std::make_shared<size_t>(0)](const FakeBackend::Request&) {
      const size_t i = (*served)++;
      if (i >= pages.size()) return FakeBackend::GoogleError(500, "too many pages", "INTERNAL");
      return FakeBackend::Answer{200, pages[i]};
    };
  }

  testsupport::RelayProgram relay{VANTOR_BIN, "vantor-vitals"};
  std::function<FakeBackend::Answer(const FakeBackend::Request&)>& answer = relay.answer;
  testsupport::FakeBackend& backend = relay.backend;
};

TEST_F(VitalsEndToEnd, CrashQuerySendsOneRequestAndPrintsTheAnswer) {
  answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{
        200,
        R"({"rows":[{"aggregationPeriod":"DAILY","metrics":[{"metric":"crashRate","decimalValue":{"value":"0.01"}}],)"
        R"("startTime":{"year":2025,"month":1,"day":1}}],"nextPageToken":"p2"})"};
  };
  RunResult r = Run({"vitals", "crashes", "query", "--package", kPkg, "--from", "2025-01-01", "--to", "2025-01-31"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"({"nextPageToken":"p2","rows":[{"aggregationPeriod":"DAILY","metrics":[{"decimalValue":)"
                   R"({"value":"0.01"},"metric":"crashRate"}],"startTime":{"day":1,"month":1,"year":2025}}]})"
                   "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/teams/self/google-play/relay/playdeveloperreporting.googleapis.com" + kCrashPath);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(compact(sent[0].body),
            R"({"metrics":["crashRate","crashRate7dUserWeighted","crashRate28dUserWeighted","userPerceivedCrashRate",)"
            R"("userPerceivedCrashRate7dUserWeighted","userPerceivedCrashRate28dUserWeighted","distinctUsers"],)"
            R"("pageSize":1000,"timelineSpec":{"aggregationPeriod":"DAILY","endTime":{"day":1,"month":2,"year":2025},)"
            R"("startTime":{"day":1,"month":1,"year":2025}}})");
}

TEST_F(VitalsEndToEnd, LeavesCheckTheirFlagsAndShapeTheQuery) {
  struct Case {
    std::vector<std::string> args{};  // below "vitals", --package added unless no_package
    // Success: the metric set of the one request sent, and one member of its body.
    std::string metric_set{};
    std::string key{};
    std::string value{};
    // Failure: the message (exit 1, nothing sent, nothing printed).
    std::string error{};
    bool no_package = false;
  };
  const std::string kDaily = R"({"aggregationPeriod":"DAILY",)";
  const std::vector<Case> cases = {
      // The timeline: --to included, so the day after it is sent as the end.
      {{"crashes", "query", "--from", "2025-01-01", "--to", "2025-12-31"},
       "crashRateMetricSet",
       "timelineSpec",
       kDaily + R"("endTime":{"day":1,"month":1,"year":2026},"startTime":{"day":1,"month":1,"year":2025}})"},
      {{"crashes", "query", "--to", "2024-02-28"},
       "crashRateMetricSet",
       "timelineSpec",
       kDaily + R"("endTime":{"day":29,"month":2,"year":2024}})"},
      {{"crashes", "query", "--from", "2025-03-01"},
       "crashRateMetricSet",
       "timelineSpec",
       kDaily + R"("startTime":{"day":1,"month":3,"year":2025}})"},
      {{"crashes", "query"}, "crashRateMetricSet", "timelineSpec", "<absent>"},
      {{"performance", "rendering", "--from", " 2025-01-05 ", "--to", "2025-01-05"},
       "slowRenderingRateMetricSet",
       "timelineSpec",
       kDaily + R"("endTime":{"day":6,"month":1,"year":2025},"startTime":{"day":5,"month":1,"year":2025}})"},
      // Bad dates: up front in the crash leaf, from the timeline builder in the others.
      {{"crashes", "query", "--from", "2025-1-5"},
       "",
       "",
       "",
       R"(--from: invalid date format: "2025-1-5" (expected YYYY-MM-DD))"},
      {{"crashes", "query", "--to", " 2025-02-30 "},
       "",
       "",
       "",
       R"(--to: invalid date format: "2025-02-30" (expected YYYY-MM-DD))"},
      {{"performance", "startup", "--from", "2025-02-30"},
       "",
       "",
       "",
       R"(invalid --from date "2025-02-30": expected YYYY-MM-DD)"},
      {{"performance", "battery", "--to", " 2025-1-5"},
       "",
       "",
       "",
       R"(invalid --to date " 2025-1-5": expected YYYY-MM-DD)"},
      {{"crashes", "query", "--from", "2025-02-01", "--to", "2025-01-31"},
       "",
       "",
       "",
       "--from must be on or before --to"},
      {{"performance", "startup", "--from", "2025-02-01", "--to", "2025-01-31"},
       "",
       "",
       "",
       "--from must be on or before --to"},
      // Dimensions.
      {{"performance", "startup", "--dimension", "deviceModel"},
       "slowStartRateMetricSet",
       "dimensions",
       R"(["startType","deviceModel"])"},
      {{"performance", "startup", "--dimension", "startType"},
       "slowStartRateMetricSet",
       "dimensions",
       R"(["startType"])"},
      {{"performance", "startup", "--dimension", "starttype"},
       "slowStartRateMetricSet",
       "dimensions",
       R"(["startType","starttype"])"},
      {{"performance", "startup"}, "slowStartRateMetricSet", "dimensions", R"(["startType"])"},
      {{"performance", "rendering", "--dimension", "   "}, "slowRenderingRateMetricSet", "dimensions", "<absent>"},
      {{"crashes", "query", "--dimension", " versionCode "}, "crashRateMetricSet", "dimensions", R"(["versionCode"])"},
      // Types.
      {{"crashes", "query", "--type", " ANR"},
       "anrRateMetricSet",
       "metrics",
       R"(["anrRate","anrRate7dUserWeighted","anrRate28dUserWeighted","userPerceivedAnrRate",)"
       R"("userPerceivedAnrRate7dUserWeighted","userPerceivedAnrRate28dUserWeighted","distinctUsers"])"},
      {{"crashes", "query", "--type", ""}, "", "", "", "--type must be 'crash' or 'anr', got: "},
      {{"crashes", "query", "--type", "Crashes"}, "", "", "", "--type must be 'crash' or 'anr', got: Crashes"},
      {{"performance", "battery", "--type", "WakeLock"},
       "stuckBackgroundWakelockRateMetricSet",
       "metrics",
       R"(["stuckBgWakelockRate","stuckBgWakelockRate7dUserWeighted","stuckBgWakelockRate28dUserWeighted",)"
       R"("distinctUsers"])"},
      {{"performance", "battery", "--type", "wakeup"},
       "excessiveWakeupRateMetricSet",
       "metrics",
       R"(["excessiveWakeupRate","excessiveWakeupRate7dUserWeighted","excessiveWakeupRate28dUserWeighted",)"
       R"("distinctUsers"])"},
      {{"performance", "battery", "--type", "x"}, "", "", "", "--type must be 'wakeup' or 'wakelock'"},
      {{"performance", "rendering"},
       "slowRenderingRateMetricSet",
       "metrics",
       R"(["slowRenderingRate20Fps","slowRenderingRate20Fps7dUserWeighted","slowRenderingRate20Fps28dUserWeighted",)"
       R"("slowRenderingRate30Fps","slowRenderingRate30Fps7dUserWeighted","slowRenderingRate30Fps28dUserWeighted",)"
       R"("distinctUsers"])"},
      // Only the flag names the package: the environment does not count.
      {{"crashes", "query"}, "", "", "", "--package is required", true},
      {{"performance", "startup"}, "", "", "", "--package is required", true},
      {{"performance", "rendering"}, "", "", "", "--package is required", true},
      {{"performance", "battery"}, "", "", "", "--package is required", true},
      {{"crashes", "query", "--package", "  "}, "", "", "", "--package is required", true},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"vitals"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    if (!tc.no_package) args.insert(args.end(), {"--package", kPkg});
    const std::string label = ::testing::PrintToString(args);
    backend.ClearRequests();
    RunResult r = Run(args, {"VANTOR_PACKAGE=com.x", "VANTOR_PACKAGE_NAME=com.y"});
    auto sent = Sent();
    if (!tc.error.empty()) {
      EXPECT_EQ(r.code, 1) << label;
      EXPECT_EQ(r.err, "Error: " + tc.error + "\n") << label;
      EXPECT_EQ(r.out, "") << label;
      EXPECT_TRUE(sent.empty()) << label;
      continue;
    }
    EXPECT_EQ(r.code, 0) << label << r.err;
    ASSERT_EQ(sent.size(), 1u) << label;
    EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/com.example.app/" + tc.metric_set + ":query") << label;
    EXPECT_EQ(member(sent[0].body, tc.key), tc.value) << label;
    EXPECT_EQ(member(sent[0].body, "pageSize"), "1000") << label;
    EXPECT_EQ(member(sent[0].body, "pageToken"), "<absent>") << label;
  }
}

TEST_F(VitalsEndToEnd, BatteryWithoutTypeRunsBothQueriesIntoOneObject) {
  answer = [](const FakeBackend::Request& r) {
    const bool wakeup = r.google_path.find("excessiveWakeupRateMetricSet") != std::string::npos;
    return FakeBackend::Answer{200, wakeup ? R"({"rows":[{"aggregationPeriod":"DAILY"}]})" : "{}"};
  };
  RunResult r = Run({"vitals", "performance", "battery", "--package", kPkg, "--dimension", "apiLevel"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"wakelock":{},"wakeup":{"rows":[{"aggregationPeriod":"DAILY"}]}})"
                   "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/com.example.app/excessiveWakeupRateMetricSet:query");
  EXPECT_EQ(sent[1].google_path, "/v1beta1/apps/com.example.app/stuckBackgroundWakelockRateMetricSet:query");
  EXPECT_EQ(member(sent[1].body, "dimensions"), R"(["apiLevel"])");

  // A failure of the second query prints nothing, not even the first result.
  answer = [](const FakeBackend::Request& r) {
    if (r.google_path.find("stuckBackground") != std::string::npos) {
      return FakeBackend::GoogleError(403, "The caller does not have permission", "PERMISSION_DENIED");
    }
    return FakeBackend::Answer{200, R"({"rows":[{"aggregationPeriod":"DAILY"}]})"};
  };
  r = Run({"vitals", "performance", "battery", "--package", kPkg});
  EXPECT_EQ(r.code, 13);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: query stuck background wakelock rate metrics: "));
}

TEST_F(VitalsEndToEnd, PaginateGathersTheRowsOfEveryPage) {
  AnswerPages({R"({"rows":[{"aggregationPeriod":"DAILY","startTime":{"day":1}}],"nextPageToken":"p2"})",
               R"({"nextPageToken":"p3"})", R"({"rows":[{"aggregationPeriod":"DAILY","startTime":{"day":2}}]})"});
  RunResult r = Run({"vitals", "performance", "startup", "--package", kPkg, "--paginate", "--dimension", "country"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"([{"aggregationPeriod":"DAILY","startTime":{"day":1}},{"aggregationPeriod":"DAILY","startTime":{"day":2}}])"
      "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The token travels in the body, nowhere else; dimensions and metrics stay the same.
  const std::vector<std::string> tokens = {"<absent>", R"("p2")", R"("p3")"};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(member(sent[i].body, "pageToken"), tokens[i]) << i;
    EXPECT_EQ(member(sent[i].body, "dimensions"), R"(["startType","country"])") << i;
    EXPECT_EQ(member(sent[i].body, "metrics"), member(sent[0].body, "metrics")) << i;
    EXPECT_EQ(sent[i].query.find("pageToken"), std::string::npos) << i;
  }

  // Pages without rows give null.
  backend.ClearRequests();
  AnswerPages({R"({"nextPageToken":"p2"})", "{}"});
  r = Run({"vitals", "crashes", "query", "--package", kPkg, "--paginate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(VitalsEndToEnd, PaginateStopsOnARepeatedTokenAndAtThePageLimit) {
  answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"rows":[{"aggregationPeriod":"DAILY"}],"nextPageToken":"same"})"};
  };
  RunResult r = Run({"vitals", "crashes", "query", "--package", kPkg, "--paginate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: pagination stopped: repeated page token after 2 pages\n");
  EXPECT_EQ(Sent().size(), 2u);

  backend.ClearRequests();
  answer = [n = std::make_shared<int>(0)](const FakeBackend::Request&) {
    return FakeBackend::Answer{
        200, R"({"rows":[{"aggregationPeriod":"DAILY"}],"nextPageToken":"t)" + std::to_string(++*n) + R"("})"};
  };
  r = Run({"vitals", "performance", "rendering", "--package", kPkg, "--paginate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: pagination stopped after reaching the 1000-page limit\n");
  EXPECT_EQ(Sent().size(), 1000u);
}

TEST_F(VitalsEndToEnd, OneDeadlineCoversEveryPage) {
  answer = [](const FakeBackend::Request& r) {
    if (r.body.find("pageToken") == std::string::npos) {
      return FakeBackend::Answer{200, R"({"rows":[{"aggregationPeriod":"DAILY"}],"nextPageToken":"p2"})"};
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return FakeBackend::Answer{200, "{}"};
  };
  RunResult r = Run({"vitals", "crashes", "query", "--package", kPkg, "--paginate"}, {"VANTOR_TIMEOUT=1s"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: query crash rate metrics: "));
  EXPECT_THAT(r.err, HasSubstr("context deadline exceeded"));
}

TEST_F(VitalsEndToEnd, APIFailuresAreWrappedWithTheOperation) {
  answer = [](const FakeBackend::Request&) {
    return FakeBackend::GoogleError(404, "Requested entity was not found.", "NOT_FOUND");
  };
  RunResult r = Run({"vitals", "crashes", "query", "--package", kPkg});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: query crash rate metrics: "));
  EXPECT_THAT(r.err, HasSubstr("Hint: Resource not found. Verify the package name and resource IDs are correct."));

  answer = [](const FakeBackend::Request&) {
    return FakeBackend::GoogleError(403, "The caller does not have permission", "PERMISSION_DENIED");
  };
  r = Run({"vitals", "performance", "startup", "--package", kPkg, "--paginate"});
  EXPECT_EQ(r.code, 13);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: query slow start rate metrics: "));
}

TEST_F(VitalsEndToEnd, OutputFormatsAndDryRun) {
  answer = [](const FakeBackend::Request&) {
    return FakeBackend::Answer{200, R"({"rows":[{"aggregationPeriod":"DAILY"}]})"};
  };
  RunResult r = Run({"vitals", "crashes", "query", "--package", kPkg, "--output", "table", "--pretty"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --pretty is only valid with JSON output\n");
  EXPECT_TRUE(Sent().empty());

  r = Run({"vitals", "crashes", "query", "--package", kPkg, "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"rows\": [\n    {\n      \"aggregationPeriod\": \"DAILY\"\n    }\n  ]\n}\n");

  // The queries are reads: --dry-run sends them all the same.
  backend.ClearRequests();
  r = Run({"--dry-run", "vitals", "crashes", "query", "--package", kPkg});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"rows":[{"aggregationPeriod":"DAILY"}]})"
                   "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(VitalsEndToEnd, PackageStaysOneSegmentOfTheName) {
  RunResult r = Run({"vitals", "crashes", "query", "--package", "com.x/../../v1/apps?x=#"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/com.x%2F..%2F..%2Fv1%2Fapps%3Fx=%23/crashRateMetricSet:query");
}

TEST_F(VitalsEndToEnd, GroupsReportAStrayWordAndShowTheirUsage) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"vitals", "foo"}, "Unknown subcommand: foo\nUSAGE\n  vantor vitals <subcommand> [flags]"},
      {{"vitals", "crashes", "foo"}, "Unknown subcommand: foo\nUSAGE\n  vantor vitals crashes <subcommand> [flags]"},
      {{"vitals", "performance", "foo"},
       "Unknown subcommand: foo\nUSAGE\n  vantor vitals performance <subcommand> [flags]"},
      {{"vitals"}, "USAGE\n  vantor vitals <subcommand> [flags]"},
  };
  for (const auto& [args, prefix] : cases) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << prefix;
    EXPECT_THAT(r.err, StartsWith(prefix));
  }
  RunResult r = Run({"vitals"});
  EXPECT_THAT(r.err, HasSubstr("SUBCOMMANDS\n  crashes          Query crash and ANR metrics.\n"
                               "  performance      App startup, rendering, and battery performance metrics.\n"
                               "  errors           Search error issues and reports.\n"
                               "  metric-sets      Describe or query any official Play Developer Reporting metric "
                               "set.\n"
                               "  release-filters  Fetch valid release filters for reporting queries.\n"));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace vantor::cli::vitals
