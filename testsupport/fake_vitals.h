// The metric-set queries of the Play Developer Reporting API (v1beta1) served on a FakeGoogle,
// for the vitals commands:
//
//   testsupport::FakeGoogle google;
//   testsupport::ServeVitalsQueries(google);   // before the test's own routes
//
// POST /v1beta1/apps/{package}/{metricSet}:query, for every metric set whose query request
// type the API has (crashRateMetricSet, slowStartRateMetricSet...); any package. The body is
// checked against that request type as Google checks it (an undeclared member: 400,
// "Invalid JSON payload received. ..."). The answer has one row per day of the DAILY
// timeline, from startTime up to endTime (excluded; a timeline with only a start spans that
// day, one with only an end the day before it; none gives no rows), with the requested
// dimensions (value "all") and metrics (distinctUsers 1000, every other metric 0.01).
// pageSize rows per page (1000 when absent or above); a page that does not reach the end
// names the next one by a nextPageToken, which the next body's pageToken carries back.
// Routes added afterwards win, as with every FakeGoogle route. vantor-fake-play serves these
// too, below the relay path as well.
//
// ServeVitalsMetricSets adds the reads of the metric sets themselves:
// GET /v1beta1/apps/{package}/{metricSet} answers the set's name and its freshness, a DAILY
// and an HOURLY period both ending on the clock's UTC date (the system clock when none is
// given), for every set whose type the API has and for the two memory sets
// (anonRssAndSwapMemoryUsageMetricSet, bitmapMemoryUsageMetricSet), which its discovery
// document lacks; another set answers 404. A test that needs another freshness, or a
// 403 for slow rendering, adds its own route afterwards.
//
// ServeVitalsFindings adds the app-level reads of the anomalies, the error searches and the
// release filters, for any package, all made up from the request itself:
//   GET /v1beta1/apps/{package}/anomalies
//       filter must be activeBetween("<RFC 3339>", "<RFC 3339>") (else 400); one anomaly for
//       each UTC day that starts inside the window, its metric set taking turns through
//       crashRateMetricSet, anrRateMetricSet, errorCountMetricSet and
//       slowRenderingRateMetricSet by the day's number since 1970; pageSize as the API reads it
//       (10 when absent, at most 100), next pages by "anomaly-<n>" tokens.
//   GET /v1beta1/apps/{package}/errorIssues:search   three issues (CRASH, ANR, NON_FATAL)
//   GET /v1beta1/apps/{package}/errorReports:search  two reports for each of them
//       filter: empty or "errorIssueType = CRASH|ANR|NON_FATAL" (else 400); orderBy (issues):
//       empty or errorReportCount|distinctUsers asc|desc (else 400); interval.startTime.* and
//       interval.endTime.*: each end either absent or with year, month and day of a real date
//       (else 400), the end after the start; pageSize 50 when absent or 0, negative 400, above
//       1000 (issues) or 100 (reports) coerced; next pages by "error-<n>" tokens.
//   GET /v1beta1/apps/{package}:fetchReleaseFilterOptions  a production and an internal track
#pragma once

#include <memory>

#include "testsupport/fake_google.h"

namespace vantor::timex {
class Clock;
}

namespace vantor::testsupport {

void ServeVitalsQueries(FakeGoogle& google);
void ServeVitalsMetricSets(FakeGoogle& google, std::shared_ptr<timex::Clock> clock = nullptr);
void ServeVitalsFindings(FakeGoogle& google);

}  // namespace vantor::testsupport
