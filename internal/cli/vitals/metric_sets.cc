#include "internal/cli/vitals/metric_sets.h"

#include <functional>
#include <utility>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/vitals/reporting.h"
#include "internal/cli/vitals/vitals.h"
#include "internal/googleapi/call.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/reportingclient/service.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals {

namespace {

struct metricSetWord {
  std::string_view Word;
  std::string_view MetricSet;
};

// The two memory sets are missing from the discovery documents; their addresses follow the
// same pattern as the others.
constexpr metricSetWord kMetricSetWords[] = {
    {"anr", "anrRateMetricSet"},
    {"crash", "crashRateMetricSet"},
    {"error-count", "errorCountMetricSet"},
    {"excessive-wakeup", "excessiveWakeupRateMetricSet"},
    {"lmk", "lmkRateMetricSet"},
    {"slow-rendering", "slowRenderingRateMetricSet"},
    {"slow-start", "slowStartRateMetricSet"},
    {"stuck-wakelock", "stuckBackgroundWakelockRateMetricSet"},
    {"anon-rss-swap-memory", "anonRssAndSwapMemoryUsageMetricSet"},
    {"bitmap-memory", "bitmapMemoryUsageMetricSet"},
};

constexpr std::string_view kServiceFailure = "create Play Developer Reporting service";

// The flags get and query share: the leaf kit's --package, --output and --pretty, and
// --metric-set.
struct metricFlags {
  leaf::Leaf Leaf;
  std::string* MetricSet = nullptr;

  // The metric set named by --metric-set. (The output flags were checked before the handler.)
  errs::Result<std::string> validate() const {
    auto set = metricSetOf(*MetricSet);
    if (!set) return errs::New("--metric-set must be one of the documented values");
    return std::string(*set);
  }
  // --metric-set trimmed, in the case typed: how failures name the set.
  std::string typed() const { return textx::TrimSpace(*MetricSet); }
};

metricFlags addMetricFlags(const leaf::Leaf& l) {
  return {.Leaf = l,
          .MetricSet = l.Flags->String("metric-set", "",
                                       "Metric set: anr, crash, error-count, excessive-wakeup, lmk, slow-rendering, "
                                       "slow-start, stuck-wakelock, anon-rss-swap-memory, bitmap-memory")};
}

// The --json body of a query: one JSON object (or null), read as generic JSON.
errs::Result<jsonx::Value> loadQueryBody(std::string_view value) {
  jsonx::Value body;
  if (auto err = shared::LoadJSONArg(value, &body)) return err;
  if (!body.is_object() && !body.is_null()) {
    return errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(body), "map[string]interface {}");
  }
  if (auto err = jsonx::ToGeneric(body)) return err;
  return body;
}

// The app's address: the base path without its trailing slashes, "/v1beta1/apps/" and the
// package escaped as one path segment (so it cannot add a level, a query or a fragment).
std::string appURL(const reportingclient::Service& svc, std::string_view package) {
  std::string_view base = svc.BasePath;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/v1beta1/apps/" + googleapi::EscapeSegment(package);
}

// One hand-built request of a leaf.
struct leafRequest {
  std::string_view Method;
  // The address, from the service and the resolved package.
  std::function<std::string(const reportingclient::Service&, const std::string&)> Address;
  const jsonx::Value* Body = nullptr;
  // What a failure of the request is wrapped in ("get crash metric-set descriptor").
  std::string Failure;
};

// The steps of these leaves after their checks: the service (its failure wrapped), the
// package, the request under the time bound and the print of its answer.
errs::Error sendAndPrint(const ctx::Context& c, const leaf::Leaf& l, const leafRequest& r) {
  return RunReporting(c, l,
                      [&r](const ctx::Context& bc, const reportingclient::Service& svc,
                           const std::string& package) -> errs::Result<jsonx::Value> {
                        auto answer = reportingJSON(bc, svc, r.Method, r.Address(svc, package), r.Body);
                        if (!answer.ok()) return errs::Errorf("%s: %w", r.Failure, answer.error());
                        return answer;
                      },
                      {.WrapService = kServiceFailure});
}

}  // namespace

std::optional<std::string_view> metricSetOf(std::string_view word) {
  const std::string key = textx::ToLower(textx::TrimSpace(word));
  for (const metricSetWord& w : kMetricSetWords) {
    if (w.Word == key) return w.MetricSet;
  }
  return std::nullopt;
}

std::string metricSetURL(const reportingclient::Service& svc, std::string_view package, std::string_view metric_set) {
  return appURL(svc, package) + "/" + std::string(metric_set);
}

errs::Result<jsonx::Value> reportingJSON(const ctx::Context& c, const reportingclient::Service& svc,
                                         std::string_view method, const std::string& address,
                                         const jsonx::Value* body) {
  auto req = httpx::NewRequest(method, address);
  if (!req.ok()) return errs::Errorf("create reporting request: %w", req.error());
  req->Header.Set("Accept", "application/json");
  if (body) {
    httpx::SetBodyBytes(*req, jsonx::Marshal(*body));
    req->Header.Set("Content-Type", "application/json");
  }
  auto resp = svc.HTTPClient.Do(c, std::move(*req));
  if (!resp.ok()) return errs::Errorf("send reporting request: %w", resp.error());
  auto data = httpx::ReadAtMost(*resp->Body, kMaxReportingAnswer);
  (void)resp->Body->Close();
  if (!data.ok()) return errs::Errorf("read reporting response: %w", data.error());
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    return errs::Errorf("reporting request failed: %s: %s", resp->Status, textx::TrimSpace(*data));
  }
  jsonx::Value answer;
  errs::Error err = jsonx::Unmarshal(*data, &answer);
  if (!err) err = jsonx::ToGeneric(answer);
  if (err) return errs::Errorf("decode reporting response: %w", err);
  return answer;
}

command::CommandPtr MetricSetsCommand() {
  return shared::NewGroup({.Name = "metric-sets",
                           .ShortUsage = "vantor vitals metric-sets <subcommand> [flags]",
                           .ShortHelp = "Describe or query any official Play Developer Reporting metric set.",
                           .Subcommands = {MetricSetGetCommand(), MetricSetQueryCommand()},
                           .OnStrayWord = shared::StrayWord::kSilent});
}

command::CommandPtr MetricSetGetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "vitals metric-sets get",
                                 .ShortUsage = "vantor vitals metric-sets get --package <pkg> --metric-set <name>",
                                 .ShortHelp = "Get dimensions, metrics, and freshness metadata for a metric set."});
  const metricFlags f = addMetricFlags(l);
  return leaf::Handle(cmd, l, [f](const ctx::Context& c) -> errs::Error {
    auto metric_set = f.validate();
    if (!metric_set.ok()) return metric_set.error();
    return sendAndPrint(c, f.Leaf,
                        {.Method = "GET",
                         .Address = [&](const reportingclient::Service& svc,
                                        const std::string& package) { return metricSetURL(svc, package, *metric_set); },
                         .Failure = "get " + f.typed() + " metric-set descriptor"});
  });
}

command::CommandPtr MetricSetQueryCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "vitals metric-sets query",
       .ShortUsage = "vantor vitals metric-sets query --package <pkg> --metric-set <name> --json @query.json",
       .ShortHelp = "Query any official metric set with its typed REST request body.",
       .LongHelp = "Query any current Play Developer Reporting metric set using its official request schema.\n\n"
                   "Example:\n"
                   "  vantor vitals metric-sets query --package com.example.app --metric-set lmk --json "
                   "'{\"metrics\":[\"distinctUsers\"],\"timelineSpec\":{\"aggregationPeriod\":\"DAILY\"},"
                   "\"pageSize\":1000}'"});
  const metricFlags f = addMetricFlags(l);
  std::string* json = l.Flags->String("json", "", "Official metric-set query request JSON (or @file)");
  return leaf::Handle(cmd, l, [f, json](const ctx::Context& c) -> errs::Error {
    auto metric_set = f.validate();
    if (!metric_set.ok()) return metric_set.error();
    if (textx::TrimSpace(*json).empty()) return errs::New("--json is required");
    auto body = loadQueryBody(*json);
    if (!body.ok()) return errs::Errorf("invalid --json: %w", body.error());
    return sendAndPrint(
        c, f.Leaf,
        {.Method = "POST",
         .Address = [&](const reportingclient::Service& svc,
                        const std::string& package) { return metricSetURL(svc, package, *metric_set) + ":query"; },
         .Body = &*body,
         .Failure = "query " + f.typed() + " metric set"});
  });
}

command::CommandPtr ReleaseFiltersCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "vitals release-filters",
                                 .ShortUsage = "vantor vitals release-filters --package <pkg>",
                                 .ShortHelp = "Fetch valid release filters for reporting queries."});
  return leaf::Handle(cmd, l, [l = l](const ctx::Context& c) -> errs::Error {
    return sendAndPrint(
        c, l,
        {.Method = "GET",
         .Address = [](const reportingclient::Service& svc,
                       const std::string& package) { return appURL(svc, package) + ":fetchReleaseFilterOptions"; },
         .Failure = "fetch reporting release-filter options"});
  });
}

}  // namespace vantor::cli::vitals
