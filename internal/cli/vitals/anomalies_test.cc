#include "internal/cli/vitals/anomalies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/vitals/reporting_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/urlx/url.h"

namespace vantor::cli::vitals {
namespace {

using ::testing::StartsWith;
using testsupport::RunResult;

class AnomaliesTest : public ReportingCommandTest {
 protected:
  // Answers each page with the anomalies (their metricSet values) and next token in turn.
  struct Page {
    std::vector<std::string> metric_sets;
    std::string next;
  };
  void AnswerPages(std::vector<Page> pages) {
    backend.OnRelay([pages, served = std::make_shared<size_t>(0)](const FakeBackend::Request&) {
      const size_t i = (*served)++;
      if (i >= pages.size()) return FakeBackend::GoogleError(500, "too many pages", "INTERNAL");
      jsonx::Value list = jsonx::Value::EmptyArray();
      for (size_t n = 0; n < pages[i].metric_sets.size(); ++n) {
        list.Append(jsonx::Value::EmptyObject()
                        .AppendMember("name", "a" + std::to_string(i) + "-" + std::to_string(n))
                        .AppendMember("metricSet", pages[i].metric_sets[n]));
      }
      jsonx::Value page = jsonx::Value::EmptyObject().AppendMember("anomalies", std::move(list));
      if (!pages[i].next.empty()) page.AppendMember("nextPageToken", pages[i].next);
      return FakeBackend::Answer{200, jsonx::Marshal(page)};
    });
  }

  static urlx::Values QueryOf(const FakeBackend::Request& r) { return urlx::ParseQuery(r.query); }
};

TEST_F(AnomaliesTest, TheWindowDefaultsToTheLastSevenDaysByTheContextClock) {
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Nothing selected and no next page.
  EXPECT_EQ(r.out, "{}\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].google_path, "/v1beta1/apps/p/anomalies");
  EXPECT_EQ(QueryOf(sent[0]).Get("filter"), R"(activeBetween("2026-04-03T00:00:00Z", "2026-04-11T00:00:00Z"))");
  EXPECT_EQ(QueryOf(sent[0]).Get("pageSize"), "50");
  EXPECT_FALSE(QueryOf(sent[0]).Has("pageToken"));

  backend.ClearRequests();
  r = Run({"vitals", "crashes", "anomalies", "--package", "p", "--from", " 2026-03-31", "--to", "2026-03-31 "});
  ASSERT_EQ(r.code, 0) << r.err;
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(QueryOf(sent[0]).Get("filter"), R"(activeBetween("2026-03-31T00:00:00Z", "2026-04-01T00:00:00Z"))");
}

TEST_F(AnomaliesTest, PagesAskOnlyForWhatIsStillWantedUpToTheLimit) {
  // Every anomaly matches: 100, then 50, and the last page's token is reported.
  AnswerPages({{std::vector<std::string>(100, "apps/p/crashRateMetricSet"), "t1"},
               {std::vector<std::string>(50, "apps/p/anrRateMetricSet"), "t2"}});
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p", "--limit", "150"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto printed = jsonx::Parse(r.out);
  ASSERT_TRUE(printed.ok()) << r.out;
  EXPECT_EQ(printed->Get("anomalies").size(), 150u);
  EXPECT_EQ(printed->Get("nextPageToken").string_value(), "t2");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(QueryOf(sent[0]).Get("pageSize"), "100");
  EXPECT_EQ(QueryOf(sent[1]).Get("pageSize"), "50");
  EXPECT_EQ(QueryOf(sent[1]).Get("pageToken"), "t1");
  EXPECT_EQ(QueryOf(sent[1]).Get("filter"), QueryOf(sent[0]).Get("filter"));
}

TEST_F(AnomaliesTest, TheTypeIsMatchedHereAndTheWalkStopsMidPageAtTheLimit) {
  // Skipped entries do not lower the next page size (3 - 2 selected = 1), and the limit is
  // reached in the middle of the second page, whose token is reported.
  AnswerPages({{{"apps/p/crashRateMetricSet", "apps/p/anrRateMetricSet", "crashRateMetricSet",
                 "apps/p/xcrashRateMetricSet", "apps/p/CrashRateMetricSet"},
                "t1"},
               {{"apps/p/anrRateMetricSet", "apps/q/crashRateMetricSet", "apps/p/crashRateMetricSet"}, "t2"}});
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p", "--type", " Crash ", "--limit", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"anomalies":[{"metricSet":"apps/p/crashRateMetricSet","name":"a0-0"},)"
      R"({"metricSet":"crashRateMetricSet","name":"a0-2"},{"metricSet":"apps/q/crashRateMetricSet","name":"a1-1"}],)"
      R"("nextPageToken":"t2"})"
      "\n");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(QueryOf(sent[0]).Get("pageSize"), "3");
  EXPECT_EQ(QueryOf(sent[1]).Get("pageSize"), "1");

  // The last page names no next one: no token is reported.
  backend.ClearRequests();
  AnswerPages({{{"apps/p/anrRateMetricSet"}, "t1"}, {{"apps/p/errorCountMetricSet"}, ""}});
  r = Run({"vitals", "crashes", "anomalies", "--package", "p", "--type", "anr"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"anomalies":[{"metricSet":"apps/p/anrRateMetricSet","name":"a0-0"}]})"
                   "\n");
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(AnomaliesTest, PageWalkFailures) {
  AnswerPages({{{}, "same"}, {{}, "same"}});
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: pagination stopped: repeated page token after 2 pages\n");

  backend.OnRelay([](const FakeBackend::Request&) {
    return FakeBackend::GoogleError(403, "The caller does not have permission", "PERMISSION_DENIED");
  });
  r = Run({"vitals", "crashes", "anomalies", "--package", "p"});
  EXPECT_EQ(r.code, 13);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: list anomalies: "));
}

TEST_F(AnomaliesTest, RefusalsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int code = 1;
  };
  const std::string kTypes = "Error: --type must be one of: crash, anr, errors, performance, all\n";
  const std::vector<Case> cases = {
      {{"--type", "bogus"}, kTypes},
      {{"--type", "crashes"}, kTypes},
      {{"--limit", "0"}, "Error: --limit must be between 1 and 1000\n"},
      {{"--limit", "1001"}, "Error: --limit must be between 1 and 1000\n"},
      // Only --to, more than seven days back: the default first day comes later.
      {{"--to", "2026-03-01"}, "Error: --from must be on or before --to\n"},
      {{"--from", "2026-04-02", "--to", "2026-04-01"}, "Error: --from must be on or before --to\n"},
      // --to is checked before --from.
      {{"--to", "2026-3-1", "--from", "x"}, "Error: --to: invalid date format: \"2026-3-1\" (expected YYYY-MM-DD)\n"},
      {{"--from", " 2026-02-30 "}, "Error: --from: invalid date format: \"2026-02-30\" (expected YYYY-MM-DD)\n"},
      // The type comes before the dates, the dates before the limit.
      {{"--limit", "0", "--from", "x", "--type", "x"}, kTypes},
      {{"--limit", "0", "--from", "x"}, "Error: --from: invalid date format: \"x\" (expected YYYY-MM-DD)\n"},
      {{"--output", "yaml", "--type", "x"}, "Error: unsupported output format: yaml\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"vitals", "crashes", "anomalies", "--package", "p"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, tc.code) << tc.err;
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
  }
  RunResult r = Run({"vitals", "crashes", "anomalies", "--package", "p", "--limit", "ten"});
  EXPECT_EQ(r.code, 2);
  // Only the flag names the package here.
  runner.SetEnv("VANTOR_PACKAGE", "com.env");
  r = Run({"vitals", "crashes", "anomalies"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --package is required\n");
  EXPECT_TRUE(Sent().empty());
}

TEST(AnomalyWords, TypesAndMetricSetMatching) {
  const std::vector<std::pair<std::string, std::string>> types = {
      {"ERRORS", "errorCountMetricSet"},   {"performance", "slowRenderingRateMetricSet"},
      {"anr", "anrRateMetricSet"},         {"crash", "crashRateMetricSet"},
      {"  ", std::string(kAllMetricSets)}, {"All", std::string(kAllMetricSets)},
  };
  for (const auto& [word, set] : types) {
    auto got = resolveAnomalyMetric(word);
    ASSERT_TRUE(got.ok()) << word;
    EXPECT_EQ(*got, set) << word;
  }
  auto parse = [](const char* text) { return jsonx::Parse(text).value(); };
  EXPECT_TRUE(anomalyMetricMatches(jsonx::Value(), kAllMetricSets));
  EXPECT_FALSE(anomalyMetricMatches(jsonx::Value(), "crashRateMetricSet"));
  EXPECT_FALSE(anomalyMetricMatches(parse("{}"), "crashRateMetricSet"));
  EXPECT_FALSE(anomalyMetricMatches(parse(R"({"metricSet":"apps/p/crashRateMetricSet/"})"), "crashRateMetricSet"));
  EXPECT_TRUE(anomalyMetricMatches(parse(R"({"metricSet":"/crashRateMetricSet"})"), "crashRateMetricSet"));
}

}  // namespace
}  // namespace vantor::cli::vitals
