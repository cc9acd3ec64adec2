#include "internal/cli/vitals/metric_rate.h"

#include <utility>

#include "internal/cli/vitals/dates.h"
#include "internal/cli/vitals/reporting.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"
#include "internal/reportingclient/service.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals {

std::vector<std::string> buildDimensions(std::string_view dimension) {
  std::string trimmed = textx::TrimSpace(dimension);
  if (trimmed.empty()) return {};
  return {std::move(trimmed)};
}

std::vector<std::string> startupDimensions(std::string_view dimension) {
  std::vector<std::string> dims = buildDimensions(dimension);
  if (dims.empty() || dims.front() != "startType") dims.insert(dims.begin(), "startType");
  return dims;
}

jsonx::Value QueryBody(const std::vector<std::string>& dimensions, const std::vector<std::string>& metrics,
                       const jsonx::Value& timeline, const std::string& page_token) {
  // Members in name order, as the API client writes the request.
  jsonx::Value body = jsonx::Value::EmptyObject();
  if (!dimensions.empty()) body.AppendMember("dimensions", jsonx::ArrayOf(dimensions));
  body.AppendMember("metrics", jsonx::ArrayOf(metrics));
  body.AppendMember("pageSize", kQueryPageSize);
  if (!page_token.empty()) body.AppendMember("pageToken", page_token);
  if (!timeline.is_null()) body.AppendMember("timelineSpec", timeline);
  return body;
}

errs::Result<jsonx::Value> QueryMetricRate(const ctx::Context& c, const reportingclient::Service& svc,
                                           const MetricRate& member, const QueryArgs& args) {
  auto timeline = buildDailyTimelineSpec(args.From, args.To);
  if (!timeline.ok()) return timeline.error();
  const std::vector<std::string> dimensions = member.Dimensions == DimensionRule::kStartTypeFirst
                                                  ? startupDimensions(args.Dimension)
                                                  : buildDimensions(args.Dimension);
  googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
  auto query = [&](const std::string& page_token) -> errs::Result<jsonx::Value> {
    googleapi::Call call(member.Method);
    // Each part of the name escaped on its own, so a package cannot add a path level.
    call.PathSegments("name", {"apps", args.Package, member.MetricSet})
        .Body(QueryBody(dimensions, member.Metrics, *timeline, page_token));
    auto answer = guard.Fetch(c, svc.API, call);
    if (!answer.ok()) return googleapi::WrapGoogleAPIError(std::string(member.Operation), answer.error());
    return answer;
  };

  if (!args.Paginate) {
    auto answer = query("");
    if (!answer.ok()) return answer.error();
    return googleapi::NormalizeResource(*answer);
  }
  // Null until a row arrives, as a list that was never filled prints.
  jsonx::Value rows;
  std::string token;
  for (;;) {
    auto page = query(token);
    if (!page.ok()) return page.error();
    if (const jsonx::Value* page_rows = page->Find("rows"); page_rows && page_rows->is_array()) {
      for (const jsonx::Value& row : page_rows->items()) rows.Append(googleapi::NormalizeResource(row));
    }
    const jsonx::Value* next = page->Find("nextPageToken");
    token = next && next->is_string() ? next->string_value() : std::string();
    auto done = guard.Advance(token);
    if (!done.ok()) return done.error();
    if (*done) return rows;
  }
}

QueryFlags BindQueryFlags(const leaf::Leaf& l, const QueryFlagTexts& texts) {
  QueryFlags f{.Leaf = l};
  f.From = l.Flags->String("from", "", std::string(texts.From));
  f.To = l.Flags->String("to", "", std::string(texts.To));
  f.Dimension = l.Flags->String("dimension", "", std::string(texts.Dimension));
  f.Paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return f;
}

RunQuery RunMember(const MetricRate& member) {
  return [&member](const ctx::Context& c, const reportingclient::Service& svc, const QueryArgs& args) {
    return QueryMetricRate(c, svc, member, args);
  };
}

errs::Error ExecuteQuery(const ctx::Context& c, const QueryFlags& f, const RunQuery& run) {
  return RunReporting(
      c, f.Leaf, [&](const ctx::Context& bc, const reportingclient::Service& svc, const std::string& package) {
        return run(
            bc, svc,
            QueryArgs{
                .Package = package, .From = *f.From, .To = *f.To, .Dimension = *f.Dimension, .Paginate = *f.Paginate});
      });
}

}  // namespace vantor::cli::vitals
