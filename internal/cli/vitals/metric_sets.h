// `vantor vitals metric-sets get|query` and `vantor vitals release-filters`: any metric set
// of the Reporting API without the fixed metric lists of the rate queries, and the release
// filters the API accepts. These requests are built by hand as JSON over the Reporting
// service's HTTP client (relay or credentials, retries, no dry-run layer: they are sent under
// --dry-run too), and their answers print as generic JSON: objects with their keys sorted,
// numbers through double precision, nothing left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::reportingclient {
class Service;
}

namespace vantor::cli::vitals {

// The most of an answer that is read; a longer one is cut there (and so fails to decode).
inline constexpr size_t kMaxReportingAnswer = size_t{16} << 20;

// The metric set of a --metric-set word (trimmed, any case), or none for another word.
std::optional<std::string_view> metricSetOf(std::string_view word);

// The base path with its trailing slashes removed + "/v1beta1/apps/" + the package escaped as
// one path segment + "/" + the metric set (inserted as it is).
std::string metricSetURL(const reportingclient::Service& svc, std::string_view package, std::string_view metric_set);

// One hand-built request: method to address with "Accept: application/json" and, when body is
// given, that value as compact JSON with "Content-Type: application/json". At most
// kMaxReportingAnswer bytes of the answer are read. A 2xx answer is decoded as generic JSON
// ("decode reporting response: %w"); any other gives the plain failure
// "reporting request failed: <status line>: <body trimmed>". Failures on the way are
// "create reporting request: %w", "send reporting request: %w" and
// "read reporting response: %w", each keeping its cause (relay failures keep their exit code).
errs::Result<jsonx::Value> reportingJSON(const ctx::Context& c, const reportingclient::Service& svc,
                                         std::string_view method, const std::string& address,
                                         const jsonx::Value* body = nullptr);

}  // namespace vantor::cli::vitals
