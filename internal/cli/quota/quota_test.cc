#include "internal/cli/quota/quota.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/interrupt.h"
#include "testsupport/scoped.h"

namespace vantor::cli::quota {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

const timex::Time kNow = timex::Time::Date(2025, 3, 10, 12, 0, 0, 0);

vantor::audit::Entry entry(timex::Duration ago, const std::string& command, const std::string& status = "ok") {
  vantor::audit::Entry e;
  e.Timestamp = kNow.Add(-ago);
  e.Command = command;
  e.Status = status;
  return e;
}

std::vector<vantor::audit::Entry> repeat(size_t n, const vantor::audit::Entry& e) {
  return std::vector<vantor::audit::Entry>(n, e);
}

TEST(Compute, WindowsRatiosAndWarnings) {
  Status empty = Compute({}, kNow, 5);
  EXPECT_EQ(empty.DailyCount, 0);
  EXPECT_EQ(empty.MinuteCount, 0);
  EXPECT_EQ(empty.DailyRatio, 0);
  EXPECT_FALSE(empty.DailyWarning);
  EXPECT_TRUE(empty.TopCommands.empty());
  EXPECT_EQ(empty.ErrorRateRatio, 0);
  EXPECT_EQ(empty.WindowStart.FormatRFC3339(), "2025-03-09T12:00:00Z");
  EXPECT_EQ(empty.WindowEnd.FormatRFC3339(), "2025-03-10T12:00:00Z");

  Status at = Compute(repeat(4800, entry(seconds(10), "vantor tracks list")), kNow, 5);
  EXPECT_EQ(at.MinuteRatio, 0.8);
  EXPECT_TRUE(at.MinuteWarning);
  EXPECT_FALSE(at.DailyWarning);
  EXPECT_FALSE(Compute(repeat(4799, entry(seconds(10), "x")), kNow, 5).MinuteWarning);
  Status day = Compute(repeat(160000, entry(hours(1), "x")), kNow, 5);
  EXPECT_TRUE(day.DailyWarning);
  EXPECT_FALSE(day.MinuteWarning);

  // Both windows are open at their start: exactly 60 s or 24 h old is outside.
  Status edges = Compute({entry(seconds(61), "a"), entry(seconds(60), "a"), entry(seconds(59), "a"),
                          entry(hours(24), "a"), entry(hours(25), "a")},
                         kNow, 5);
  EXPECT_EQ(edges.MinuteCount, 1);
  EXPECT_EQ(edges.DailyCount, 3);
  EXPECT_EQ(edges.TotalEntries, 5);
}

TEST(Compute, ErrorRateSpansTheWholeReadWindow) {
  std::vector<vantor::audit::Entry> entries = repeat(10, entry(hours(48), "vantor edits insert", "error"));
  for (int i = 0; i < 5; ++i) entries.push_back(entry(hours(1), "vantor tracks list"));
  entries.push_back(entry(hours(1), "vantor version", "Error"));  // not "error"
  Status s = Compute(entries, kNow, 5);
  EXPECT_EQ(s.DailyCount, 6);
  EXPECT_EQ(s.TotalEntries, 16);
  EXPECT_DOUBLE_EQ(s.ErrorRateRatio, 10.0 / 6.0);
}

TEST(SortedTop, OrderTiesBlanksAndLimits) {
  std::unordered_map<std::string, int64_t> counts = {
      {"vantor tracks list", 7}, {"vantor edits insert", 7}, {"vantor version", 9}, {"  ", 20}, {"", 3}, {"b", 1}};
  auto all = sortedTop(counts, 10);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& c : all) got.emplace_back(c.Command, c.Count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                     {"vantor version", 9}, {"vantor edits insert", 7}, {"vantor tracks list", 7}, {"b", 1}}));
  auto two = sortedTop(counts, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].Command, "vantor edits insert");
  EXPECT_TRUE(sortedTop(counts, 0).empty());
  EXPECT_TRUE(Compute({entry(hours(1), "x")}, kNow, 0).TopCommands.empty());
}

// A scratch HOME holding the audit log; environment restored afterwards.
class QuotaCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_);
    env_.Unset("VANTOR_AUDIT_LOG");
    env_.Unset("VANTOR_DEFAULT_OUTPUT");
    runner_.clock = std::make_shared<timex::FixedClock>(kNow);
  }

  std::pair<int, std::string> Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    testsupport::RunResult r = runner_.Run(args);
    if (out) *out = r.out;
    return {r.code, r.err};
  }

  testsupport::TempDir tmp_{"vantor-quota"};
  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
  const std::string home_ = tmp_.Path();
};

TEST_F(QuotaCommandTest, StatusPrintsTheEstimate) {
  std::string out;
  auto r = Run({"quota", "status"}, &out);
  EXPECT_EQ(r.first, 0) << r.second;
  EXPECT_EQ(
      out,
      "{\"daily_count\":0,\"daily_limit\":200000,\"daily_ratio\":0,\"daily_warning\":false,\"minute_count\":0,"
      "\"minute_limit\":6000,\"minute_ratio\":0,\"minute_warning\":false,\"window_start\":\"2025-03-09T12:00:00Z\","
      "\"window_end\":\"2025-03-10T12:00:00Z\",\"audit_log_path\":\"" +
          home_ + "/.vantor/audit.log\",\"total_entries\":0,\"error_rate_ratio\":0}\n");

  const std::string log = home_ + "/.vantor/audit.log";
  for (const auto& e : {entry(hours(25), "vantor edits insert", "error"), entry(hours(2), "vantor tracks list"),
                        entry(seconds(30), "vantor tracks list", "error")}) {
    ASSERT_FALSE(vantor::audit::writeTo(log, e));
  }
  auto two = Run({"quota", "status", "--days", "2", "--top", "1"}, &out);
  ASSERT_EQ(two.first, 0) << two.second;
  auto v = jsonx::Parse(out);
  ASSERT_TRUE(v.ok()) << out;
  EXPECT_EQ(v->Get("total_entries").Int64(), 3);
  EXPECT_EQ(v->Get("daily_count").Int64(), 2);
  EXPECT_EQ(v->Get("minute_count").Int64(), 1);
  EXPECT_EQ(v->Get("error_rate_ratio").number_text(), "1");
  EXPECT_EQ(jsonx::Marshal(v->Get("top_commands")), "[{\"command\":\"vantor tracks list\",\"count\":2}]");

  auto one = Run({"quota", "status"}, &out);
  ASSERT_EQ(one.first, 0);
  EXPECT_EQ(jsonx::Parse(out)->Get("total_entries").Int64(), 2);
}

// One termination while the log is counted ends the run between two lines, with no report.
TEST_F(QuotaCommandTest, ATerminationWhileTheLogIsCountedEndsTheRunWithoutAReport) {
  const std::string log = home_ + "/.vantor/audit.log";
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(vantor::audit::writeTo(log, entry(hours(1), "vantor tracks list")));
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    testsupport::SignalAtFirstPiece signal(sig);
    std::string out;
    auto r = Run({"quota", "status"}, &out);
    EXPECT_TRUE(signal.Sent()) << sig;
    EXPECT_NE(r.first, 0) << sig;
    EXPECT_EQ(out, "") << sig;
    EXPECT_NE(r.second.find("context canceled"), std::string::npos) << r.second;
  }
}

TEST_F(QuotaCommandTest, FlagFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"quota", "status", "--days", "0"}, 1, "Error: --days must be positive\n"},
      {{"quota", "status", "--days", "-3", "--top", "-1"}, 1, "Error: --days must be positive\n"},
      {{"quota", "status", "--days", "1", "--top", "-1"}, 1, "Error: --top must be non-negative\n"},
      {{"quota", "status", "--output", "table", "--pretty"}, 1, "Error: --pretty is only valid with JSON output\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    auto r = Run(c.args, &out);
    EXPECT_EQ(r.first, c.code) << textx::Join(c.args, " ");
    EXPECT_EQ(r.second, c.err) << textx::Join(c.args, " ");
    EXPECT_EQ(out, "");
  }
  std::string out;
  auto stray = Run({"quota", "usage"}, &out);
  EXPECT_EQ(stray.first, 2);
  EXPECT_EQ(stray.second.rfind("Unknown subcommand: usage\nUSAGE\n  vantor quota <subcommand> [flags]", 0), 0u)
      << stray.second;
}

}  // namespace
}  // namespace vantor::cli::quota
