#include "testsupport/fake_vitals.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/timex/time.h"
#include "internal/urlx/url.h"

namespace vantor::testsupport {

namespace {

using Answer = FakeGoogle::Answer;
using jsonx::Value;

constexpr int64_t kMaxPageSize = 1000;
constexpr const char* kTokenPrefix = "row-";

Answer badRequest(const std::string& message) { return FakeGoogle::GoogleError(400, message, "badRequest"); }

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
  if (const Value* spec = body->Find("timelineSpec"); spec && spec->is_object()) {
    if (spec->Get("aggregationPeriod").string_value() != "DAILY") {
      return badRequest("fake vitals: only the DAILY aggregation period is served.");
    }
    auto start = dayOf(spec->Find("startTime"));
    auto end = dayOf(spec->Find("endTime"));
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
  int64_t offset = 0;
  if (const std::string& token = body->Get("pageToken").string_value(); !token.empty()) {
    const std::string digits = token.substr(std::min(token.size(), std::string(kTokenPrefix).size()));
    if (token.rfind(kTokenPrefix, 0) != 0 || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        digits.size() > 12) {
      return badRequest("Invalid page token.");
    }
    offset = std::stoll(digits);
  }

  Value answer = Value::EmptyObject();
  const int64_t stop = std::min(days, offset + page_size);
  if (offset < stop) {
    Value rows = Value::EmptyArray();
    for (int64_t i = offset; i < stop; ++i) {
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
  if (!apijson::Decode(Value::EmptyObject(), {.API = "playdeveloperreporting", .Name = type_name},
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

}  // namespace vantor::testsupport
