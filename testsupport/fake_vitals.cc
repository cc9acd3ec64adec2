#include "testsupport/fake_vitals.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "internal/urlx/url.h"

namespace vantor::testsupport {

namespace {

using Answer = FakeGoogle::Answer;
using jsonx::Value;

constexpr int64_t kMaxPageSize = 1000;
constexpr const char* kTokenPrefix = "row-";

Answer badRequest(const std::string& message) { return FakeGoogle::GoogleError(400, message, "badRequest"); }

// The offset a page token of the fake names (0 for none); nothing for a token it never gave.
std::optional<int64_t> tokenOffset(const std::string& token, std::string_view prefix) {
  if (token.empty()) return 0;
  const std::string_view digits = std::string_view(token).substr(std::min(token.size(), prefix.size()));
  if (token.rfind(prefix, 0) != 0 || digits.empty() || digits.size() > 12 ||
      !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return std::nullopt;
  }
  return std::stoll(std::string(digits));
}

// The day a DateTime names (midnight UTC), or nothing when it names none.
std::optional<timex::Time> dayOf(const Value* v) {
  if (!v || !v->is_object()) return std::nullopt;
  auto field = [&](const char* name) { return static_cast<int>(v->Get(name).Int64().value_or(0)); };
  if (field("year") == 0 || field("month") == 0 || field("day") == 0) return std::nullopt;
  return timex::Time::Date(field("year"), field("month"), field("day"), 0, 0, 0, 0);
}

Value dateTimeOf(const timex::Time& t) {
  return Value::EmptyObject()
      .AppendMember("year", t.Year())
      .AppendMember("month", t.Month())
      .AppendMember("day", t.Day())
      .AppendMember("timeZone", Value::EmptyObject().AppendMember("id", "America/Los_Angeles"));
}

Value rowFor(const timex::Time& day, const Value& dimensions, const Value& metrics) {
  Value row =
      Value::EmptyObject().AppendMember("aggregationPeriod", "DAILY").AppendMember("startTime", dateTimeOf(day));
  if (!dimensions.empty()) {
    row.AppendMember("dimensions", jsonx::ArrayOf(dimensions.items(), [](const Value& d) {
                       return Value::EmptyObject().AppendMember("dimension", d).AppendMember("stringValue", "all");
                     }));
  }
  row.AppendMember("metrics", jsonx::ArrayOf(metrics.items(), [](const Value& m) {
                     const std::string value = m.string_value() == "distinctUsers" ? "1000" : "0.01";
                     return Value::EmptyObject()
                         .AppendMember("metric", m)
                         .AppendMember("decimalValue", Value::EmptyObject().AppendMember("value", value));
                   }));
  return row;
}

Answer query(const FakeGoogle::Request& r) {
  // /v1beta1/apps/{package}/{metricSet}:query
  const std::string& path = r.Path;
  const size_t set_start = path.rfind('/') + 1;
  const std::string metric_set = path.substr(set_start, path.size() - set_start - std::string(":query").size());
  if (metric_set.empty()) return FakeGoogle::GoogleError(404, "fake vitals: no metric set in " + path);
  const std::string type_name = "GooglePlayDeveloperReportingV1beta1Query" +
                                std::string(1, static_cast<char>(std::toupper(metric_set[0]))) + metric_set.substr(1) +
                                "Request";

  auto parsed = jsonx::Parse(r.Body);
  if (!parsed.ok()) return badRequest("Invalid JSON payload received. " + parsed.error().Message());
  auto body = apijson::Decode(*parsed, {.API = "playdeveloperreporting", .Name = type_name}, apijson::Mode::kStrict);
  if (!body.ok()) {
    if (body.error().Message().rfind("unknown API type", 0) == 0) {
      return FakeGoogle::GoogleError(404, "Requested entity was not found.", "notFound");
    }
    return badRequest("Invalid JSON payload received. " + body.error().Message());
  }
  const Value& metrics = body->Get("metrics");
  if (!metrics.is_array() || metrics.empty()) return badRequest("Metrics must not be empty.");
  const Value& dimensions = body->Get("dimensions");
  const Value dims = dimensions.is_array() ? dimensions : Value::EmptyArray();

  // The days of the timeline: [start, end).
  int64_t days = 0;
  timex::Time first;
  if (const Value* def = body->Find("timelineSpec"); def && def->is_object()) {
    if (def->Get("aggregationPeriod").string_value() != "DAILY") {
      return badRequest("fake vitals: only the DAILY aggregation period is served.");
    }
    auto start = dayOf(def->Find("startTime"));
    auto end = dayOf(def->Find("endTime"));
    const auto one_day = std::chrono::hours(24);
    if (start && !end) end = start->Add(one_day);
    if (end && !start) start = end->Add(-one_day);
    if (start && end) {
      if (!start->Before(*end)) return badRequest("The end time must be after the start time.");
      first = *start;
      days = (end->Unix() - start->Unix()) / 86400;
    }
  }

  int64_t page_size = body->Get("pageSize").Int64().value_or(0);
  if (page_size <= 0 || page_size > kMaxPageSize) page_size = kMaxPageSize;
  const std::optional<int64_t> offset = tokenOffset(body->Get("pageToken").string_value(), kTokenPrefix);
  if (!offset) return badRequest("Invalid page token.");

  Value answer = Value::EmptyObject();
  const int64_t stop = std::min(days, *offset + page_size);
  if (*offset < stop) {
    Value rows = Value::EmptyArray();
    for (int64_t i = *offset; i < stop; ++i) {
      rows.Append(rowFor(first.Add(std::chrono::hours(24 * i)), dims, metrics));
    }
    answer.AppendMember("rows", std::move(rows));
  }
  if (stop < days) answer.AppendMember("nextPageToken", kTokenPrefix + std::to_string(stop));
  return FakeGoogle::JSON(jsonx::Marshal(answer));
}

// ---- metric sets: name and freshness ----

// The metric set's resource as the API answers a get: its name and both freshness periods
// ending on the clock's date.
Answer metricSet(const FakeGoogle::Request& r, const timex::Clock& clock) {
  // /v1beta1/apps/{package}/{metricSet}
  const std::string name = r.Path.substr(std::string("/v1beta1/").size());
  const std::string metric_set = name.substr(name.rfind('/') + 1);
  const std::string type_name = "GooglePlayDeveloperReportingV1beta1" +
                                std::string(1, static_cast<char>(std::toupper(metric_set[0]))) + metric_set.substr(1);
  // The memory sets are served although the discovery document lacks their types.
  const bool memory_set =
      metric_set == "anonRssAndSwapMemoryUsageMetricSet" || metric_set == "bitmapMemoryUsageMetricSet";
  if (!memory_set && !apijson::Decode(Value::EmptyObject(), {.API = "playdeveloperreporting", .Name = type_name},
                                      apijson::Mode::kStrict)
                          .ok()) {
    return FakeGoogle::GoogleError(404, "Requested entity was not found.", "notFound");
  }
  const timex::Time now = clock.Now().UTC();
  const Value end = dateTimeOf(timex::Time::Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0));
  Value freshnesses = Value::EmptyArray();
  for (const char* period : {"DAILY", "HOURLY"}) {
    freshnesses.Append(
        Value::EmptyObject().AppendMember("aggregationPeriod", period).AppendMember("latestEndTime", end));
  }
  return FakeGoogle::JSON(jsonx::Marshal(
      Value::EmptyObject()
          .AppendMember("name", name)
          .AppendMember("freshnessInfo", Value::EmptyObject().AppendMember("freshnesses", std::move(freshnesses)))));
}

// ---- findings: anomalies, error issues and reports, release filters ----

// The package segment of /v1beta1/apps/{package}..., decoded.
std::string packageOf(const FakeGoogle::Request& r) {
  const size_t start = std::string("/v1beta1/apps/").size();
  const std::string segment = r.Path.substr(start, r.Path.find_first_of("/:", start) - start);
  auto decoded = urlx::PathUnescape(segment);
  return decoded.ok() ? *decoded : segment;
}

// An integer query parameter: fallback when absent, nothing when not an integer.
std::optional<int64_t> intParam(const FakeGoogle::Request& r, std::string_view name, int64_t fallback) {
  if (!r.Query.Has(name)) return fallback;
  const std::string text = r.Query.Get(name);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The page of items from the request's token: size items under key and, when more follow,
// a nextPageToken with the prefix.
Answer pageOf(const FakeGoogle::Request& r, const std::vector<Value>& items, std::string_view key, int64_t size,
              std::string_view prefix) {
  const std::optional<int64_t> offset = tokenOffset(r.Query.Get("pageToken"), prefix);
  if (!offset) return badRequest("Invalid page token.");
  const int64_t total = static_cast<int64_t>(items.size());
  const int64_t stop = std::min(total, *offset + size);
  Value answer = Value::EmptyObject();
  if (*offset < stop) {
    Value page = Value::EmptyArray();
    for (int64_t i = *offset; i < stop; ++i) page.Append(items[static_cast<size_t>(i)]);
    answer.AppendMember(std::string(key), std::move(page));
  }
  if (stop < total) answer.AppendMember("nextPageToken", std::string(prefix) + std::to_string(stop));
  return FakeGoogle::JSON(jsonx::Marshal(answer));
}

struct anomalySet {
  const char* MetricSet;
  const char* Metric;
};
constexpr anomalySet kAnomalySets[] = {{"crashRateMetricSet", "crashRate"},
                                       {"anrRateMetricSet", "anrRate"},
                                       {"errorCountMetricSet", "errorReportCount"},
                                       {"slowRenderingRateMetricSet", "slowRenderingRate20Fps"}};

Answer anomalies(const FakeGoogle::Request& r) {
  static const std::regex filter_form(R"re(activeBetween\("([^"]+)", *"([^"]+)"\))re");
  std::smatch m;
  const std::string filter = r.Query.Get("filter");
  if (!std::regex_match(filter, m, filter_form)) return badRequest("Invalid filter: " + filter);
  auto start = timex::ParseRFC3339(m[1].str());
  auto end = timex::ParseRFC3339(m[2].str());
  if (!start.ok() || !end.ok() || !start->Before(*end)) return badRequest("Invalid activeBetween interval.");
  const std::optional<int64_t> size = intParam(r, "pageSize", 10);
  if (!size || *size < 0) return badRequest("Invalid page size.");

  const std::string app = "apps/" + packageOf(r);
  constexpr int64_t kDay = 86400;
  constexpr int64_t kMaxDays = 3700;
  std::vector<Value> items;
  for (int64_t day = (start->Unix() + kDay - 1) / kDay * kDay;
       day < end->Unix() && static_cast<int64_t>(items.size()) < kMaxDays; day += kDay) {
    const anomalySet& set = kAnomalySets[(day / kDay) % std::size(kAnomalySets)];
    const timex::Time t = timex::Time::FromUnix(day).UTC();
    items.push_back(
        Value::EmptyObject()
            .AppendMember("name", app + "/anomalies/" + t.FormatDate())
            .AppendMember("metricSet", app + "/" + set.MetricSet)
            .AppendMember("timelineSpec", Value::EmptyObject()
                                              .AppendMember("aggregationPeriod", "DAILY")
                                              .AppendMember("startTime", dateTimeOf(t))
                                              .AppendMember("endTime", dateTimeOf(t.Add(std::chrono::hours(24)))))
            .AppendMember("metric",
                          Value::EmptyObject()
                              .AppendMember("metric", set.Metric)
                              .AppendMember("decimalValue", Value::EmptyObject().AppendMember("value", "0.05"))));
  }
  return pageOf(r, items, "anomalies", std::min<int64_t>(*size == 0 ? 10 : *size, 100), "anomaly-");
}

// Checks the interval parameters of an error search: each end absent or a whole real date.
std::optional<std::string> intervalProblem(const FakeGoogle::Request& r) {
  std::optional<timex::Time> ends[2];
  const char* names[2] = {"interval.startTime.", "interval.endTime."};
  for (int i = 0; i < 2; ++i) {
    const std::string prefix = names[i];
    const bool any = r.Query.Has(prefix + "year") || r.Query.Has(prefix + "month") || r.Query.Has(prefix + "day");
    if (!any) continue;
    auto year = intParam(r, prefix + "year", 0), month = intParam(r, prefix + "month", 0),
         day = intParam(r, prefix + "day", 0);
    if (!year || !month || !day) return "Invalid " + prefix + " value.";
    auto date = timex::ParseDate(textx::Sprintf("%04d-%02d-%02d", *year, *month, *day));
    if (!date.ok()) return "Invalid date in " + prefix.substr(0, prefix.size() - 1) + ".";
    ends[i] = *date;
  }
  if (ends[0] && ends[1] && !ends[0]->Before(*ends[1])) return std::string("The interval end must be after its start.");
  return std::nullopt;
}

constexpr const char* kIssueTypes[] = {"CRASH", "ANR", "NON_FATAL"};

Answer errorSearch(const FakeGoogle::Request& r, bool reports) {
  const std::string filter = r.Query.Get("filter");
  std::string only_type;
  if (!filter.empty()) {
    static const std::regex type_filter(R"( *errorIssueType *= *(CRASH|ANR|NON_FATAL) *)");
    std::smatch m;
    if (!std::regex_match(filter, m, type_filter)) return badRequest("Invalid filter: " + filter);
    only_type = m[1].str();
  }
  const std::string order = r.Query.Get("orderBy");
  static const std::regex order_form(R"((errorReportCount|distinctUsers) (asc|desc))");
  if (!order.empty() && (reports || !std::regex_match(order, order_form))) {
    return badRequest("Invalid orderBy: " + order);
  }
  if (auto problem = intervalProblem(r)) return badRequest(*problem);
  const std::optional<int64_t> size = intParam(r, "pageSize", 50);
  if (!size || *size < 0) return badRequest("Invalid page size.");

  const std::string app = "apps/" + packageOf(r);
  std::vector<Value> items;
  for (size_t i = 0; i < std::size(kIssueTypes); ++i) {
    const std::string type = kIssueTypes[i];
    if (!only_type.empty() && type != only_type) continue;
    const std::string issue = app + "/errorIssues/" + std::to_string(i + 1);
    if (!reports) {
      items.push_back(Value::EmptyObject()
                          .AppendMember("name", issue)
                          .AppendMember("type", type)
                          .AppendMember("cause", "java.lang.IllegalStateException")
                          .AppendMember("location", "com.example.Main.onCreate")
                          .AppendMember("errorReportCount", std::to_string(10 * (i + 1)))
                          .AppendMember("distinctUsers", std::to_string(3 * (i + 1))));
      continue;
    }
    for (int n = 1; n <= 2; ++n) {
      items.push_back(
          Value::EmptyObject()
              .AppendMember("name", app + "/errorReports/" + std::to_string(i + 1) + "-" + std::to_string(n))
              .AppendMember("type", type)
              .AppendMember("issue", issue)
              .AppendMember("reportText", "java.lang.IllegalStateException\n\tat com.example.Main.onCreate")
              .AppendMember("eventTime", "2025-01-0" + std::to_string(n) + "T00:00:00Z"));
    }
  }
  const int64_t max = reports ? 100 : 1000;
  return pageOf(r, items, reports ? "errorReports" : "errorIssues", std::min(*size == 0 ? 50 : *size, max), "error-");
}

Answer releaseFilterOptions(const FakeGoogle::Request&) {
  return FakeGoogle::JSON(
      R"({"tracks":[{"displayName":"Production","type":"PRODUCTION","servingReleases":[)"
      R"({"displayName":"1.2.0","versionCodes":["120"]}]},{"displayName":"Internal testing","type":"INTERNAL",)"
      R"("servingReleases":[{"displayName":"1.3.0-rc1","versionCodes":["130","131"]}]}]})");
}

}  // namespace

void ServeVitalsQueries(FakeGoogle& google) {
  google.OnRegex("POST", "/v1beta1/apps/[^/]+/[A-Za-z]+MetricSet:query").Handle(query);
}

void ServeVitalsMetricSets(FakeGoogle& google, std::shared_ptr<timex::Clock> clock) {
  if (!clock) clock = std::make_shared<timex::SystemClock>();
  google.OnRegex("GET", "/v1beta1/apps/[^/]+/[A-Za-z]+MetricSet").Handle([clock](const FakeGoogle::Request& r) {
    return metricSet(r, *clock);
  });
}

void ServeVitalsFindings(FakeGoogle& google) {
  google.OnRegex("GET", "/v1beta1/apps/[^/:]+/anomalies").Handle(anomalies);
  google.OnRegex("GET", "/v1beta1/apps/[^/:]+/errorIssues:search").Handle([](const FakeGoogle::Request& r) {
    return errorSearch(r, false);
  });
  google.OnRegex("GET", "/v1beta1/apps/[^/:]+/errorReports:search").Handle([](const FakeGoogle::Request& r) {
    return errorSearch(r, true);
  });
  google.OnRegex("GET", "/v1beta1/apps/[^/:]+:fetchReleaseFilterOptions").Handle(releaseFilterOptions);
}

}  // namespace vantor::testsupport
