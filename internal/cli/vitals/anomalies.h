// `vantor vitals crashes anomalies`: the anomalies the Reporting API detected in an app's
// vitals over a window of days, optionally narrowed to one metric set, up to a limit.
//
// The server filters only by the window; the metric set is matched here, on each page, so a
// page may hold anomalies that are skipped. Pages ask only for as many anomalies as are still
// wanted (at most 100), and the walk stops in the middle of a page once the limit is reached,
// reporting that page's next-page token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::reportingclient {
class Service;
}

namespace vantor::cli::vitals {

// The metric set of every --type word.
inline constexpr std::string_view kAllMetricSets = "*";

// The metric set of a --type word (trimmed, any case; blank means all): kAllMetricSets for
// "all". Another word fails with "--type must be one of: crash, anr, errors, performance, all".
errs::Result<std::string> resolveAnomalyMetric(std::string_view type);

// The window's first and last days as YYYY-MM-DD: --to, else today (UTC, by the context's
// clock); --from, else the UTC date seven days before now. Bad dates fail as
// "--to: invalid date format: ..." (checked first) and "--from: invalid date format: ...".
errs::Result<std::pair<std::string, std::string>> resolveAnomalyDates(const ctx::Context& c, std::string_view from,
                                                                      std::string_view to);

// activeBetween("<first>T00:00:00Z", "<day after last>T00:00:00Z"); a first day after the last
// fails with "--from must be on or before --to".
errs::Result<std::string> anomalyActiveBetweenFilter(std::string_view first, std::string_view last);

// Whether an anomaly belongs to the metric set: every one for kAllMetricSets, else one whose
// metricSet is the set or a resource name ending in "/" and the set (compared with case).
bool anomalyMetricMatches(const jsonx::Value& anomaly, std::string_view metric_set);

// The list-anomalies response of up to limit matching anomalies of apps/<package> in the
// window: "anomalies" (left out when none) and the "nextPageToken" of the last page fetched
// (left out when that page named none). API failures are wrapped as "list anomalies"; the page
// guard's failures are returned as they are.
errs::Result<jsonx::Value> listAnomalies(const ctx::Context& c, const reportingclient::Service& svc,
                                         const std::string& package, std::string_view metric_set,
                                         std::string_view first, std::string_view last, int64_t limit);

}  // namespace vantor::cli::vitals
