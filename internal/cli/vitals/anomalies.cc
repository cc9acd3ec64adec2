#include "internal/cli/vitals/anomalies.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/vitals/dates.h"
#include "internal/cli/vitals/reporting.h"
#include "internal/cli/vitals/vitals.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"
#include "internal/reportingclient/service.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals {

namespace {

// At most this many anomalies are asked for per page.
constexpr int64_t kAnomalyPageSize = 100;

struct anomalyType {
  std::string_view Word;
  std::string_view MetricSet;
};

// In the order the refusal lists them.
constexpr anomalyType kAnomalyTypes[] = {
    {"crash", "crashRateMetricSet"},   {"anr", "anrRateMetricSet"},
    {"errors", "errorCountMetricSet"}, {"performance", "slowRenderingRateMetricSet"},
    {"all", kAllMetricSets},
};

// A date flag of this leaf: the trimmed value, which must be a date, or fallback when blank.
errs::Result<std::string> anomalyDay(std::string_view name, std::string_view value, const timex::Time& fallback) {
  std::string day = textx::TrimSpace(value);
  if (day.empty()) return fallback.UTC().FormatDate();
  if (auto err = validateISO8601Date(day)) return errs::Errorf("%s: %w", name, err);
  return day;
}

}  // namespace

errs::Result<std::string> resolveAnomalyMetric(std::string_view type) {
  std::string word = textx::ToLower(textx::TrimSpace(type));
  if (word.empty()) word = "all";
  std::vector<std::string> words;
  for (const anomalyType& t : kAnomalyTypes) {
    if (t.Word == word) return std::string(t.MetricSet);
    words.emplace_back(t.Word);
  }
  return errs::Errorf("--type must be one of: %s", textx::Join(words, ", "));
}

errs::Result<std::pair<std::string, std::string>> resolveAnomalyDates(const ctx::Context& c, std::string_view from,
                                                                      std::string_view to) {
  const timex::Time now = runctx::Now(c);
  // --to first: with both bad, only its failure is reported. The default first day follows
  // from now alone, never from --to.
  auto last = anomalyDay("--to", to, now);
  if (!last.ok()) return last.error();
  auto first = anomalyDay("--from", from, now.Add(-std::chrono::hours(7 * 24)));
  if (!first.ok()) return first.error();
  return std::pair{std::move(*first), std::move(*last)};
}

errs::Result<std::string> anomalyActiveBetweenFilter(std::string_view first, std::string_view last) {
  auto range = parseDayRange(first, last);
  if (!range.ok()) return range.error();
  return textx::Sprintf(R"(activeBetween("%sT00:00:00Z", "%sT00:00:00Z"))", range->Start->FormatDate(),
                        range->End->FormatDate());
}

bool anomalyMetricMatches(const jsonx::Value& anomaly, std::string_view metric_set) {
  if (metric_set == kAllMetricSets) return true;
  if (!anomaly.is_object()) return false;
  const std::string& name = anomaly.Get("metricSet").string_value();
  return name == metric_set || textx::HasSuffix(name, "/" + std::string(metric_set));
}

errs::Result<jsonx::Value> listAnomalies(const ctx::Context& c, const reportingclient::Service& svc,
                                         const std::string& package, std::string_view metric_set,
                                         std::string_view first, std::string_view last, int64_t limit) {
  auto filter = anomalyActiveBetweenFilter(first, last);
  if (!filter.ok()) return filter.error();
  googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
  jsonx::Value selected = jsonx::Value::EmptyArray();
  int64_t count = 0;
  std::string page_token, reported_token;
  while (count < limit) {
    googleapi::Call call("playdeveloperreporting.anomalies.list");
    // The package stays one segment of the name, whatever it holds.
    call.PathSegments("parent", {"apps", package})
        .Query("filter", *filter)
        .Query("pageSize", std::to_string(std::min(limit - count, kAnomalyPageSize)));
    if (!page_token.empty()) call.Query("pageToken", page_token);
    auto page = guard.Fetch(c, svc.API, call);
    if (!page.ok()) return googleapi::WrapGoogleAPIError("list anomalies", page.error());
    reported_token = page->Get("nextPageToken").string_value();
    for (const jsonx::Value& anomaly : page->Get("anomalies").items()) {
      if (count >= limit) break;
      if (!anomalyMetricMatches(anomaly, metric_set)) continue;
      selected.Append(googleapi::NormalizeResource(anomaly));
      ++count;
    }
    auto done = guard.Advance(reported_token);
    if (!done.ok()) return done.error();
    if (*done) {
      reported_token.clear();
      break;
    }
    page_token = reported_token;
  }
  jsonx::Value response = jsonx::Value::EmptyObject();
  if (!selected.empty()) response.AppendMember("anomalies", std::move(selected));
  if (!reported_token.empty()) response.AppendMember("nextPageToken", reported_token);
  return response;
}

command::CommandPtr AnomaliesCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "vitals crashes anomalies",
       .ShortUsage = "vantor vitals crashes anomalies --package <pkg> [flags]",
       .ShortHelp = "List detected anomalies for crash, ANR, errors, and performance metrics.",
       .LongHelp = "List detected anomalies for vitals metrics.\n\n"
                   "Anomalies are deviations in vitals metrics that Google Play detects automatically;\n"
                   "they may indicate a regression introduced by a new release.\n\n"
                   "Examples:\n"
                   "  vantor vitals crashes anomalies --package com.example.app\n"
                   "  vantor vitals crashes anomalies --package com.example.app --type anr\n"
                   "  vantor vitals crashes anomalies --package com.example.app --from 2025-01-01 --to 2025-01-31\n\n"
                   "Note: This command uses the Play Developer Reporting API, which is\n"
                   "separate from the Android Publisher API used by other commands."});
  std::string* type = l.Flags->String("type", "all", "Metric set: crash, anr, errors, performance, all");
  std::string* from = l.Flags->String("from", "", "Start date (YYYY-MM-DD); defaults to 7d ago");
  std::string* to = l.Flags->String("to", "", "End date (YYYY-MM-DD); defaults to today");
  int64_t* limit = l.Flags->Int("limit", 50, "Maximum anomalies to return (1-1000)");
  return leaf::Handle(cmd, l, [l = l, type, from, to, limit](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("package", l.Package)})) return err;
    auto metric_set = resolveAnomalyMetric(*type);
    if (!metric_set.ok()) return metric_set.error();
    auto days = resolveAnomalyDates(c, *from, *to);
    if (!days.ok()) return days.error();
    if (*limit < 1 || *limit > 1000) return errs::New("--limit must be between 1 and 1000");
    return RunReporting(c, l, [&](const ctx::Context& bc, const reportingclient::Service& svc, const std::string& pkg) {
      return listAnomalies(bc, svc, pkg, *metric_set, days->first, days->second, *limit);
    });
  });
}

}  // namespace vantor::cli::vitals
