#include "internal/cli/status/status.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/error.h"
#include "internal/playclient/service.h"
#include "internal/reportingclient/service.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::cli::status {

namespace {

using jsonx::Value;

constexpr const char* kLongHelp =
    "Show a deterministic release-health snapshot of an app.\n"
    "\n"
    "The snapshot combines the current state of every release track with a vitals summary\n"
    "(slow start, slow rendering, excessive wake-ups and stuck background wake locks) over the\n"
    "last seven days for which every metric set has data. The output is always JSON, ordered so\n"
    "that two snapshots of the same state print alike. With --watch the snapshot is refreshed\n"
    "every poll interval until interrupted.\n"
    "\n"
    "Examples:\n"
    "  vantor status --package com.example.app\n"
    "  vantor status --package com.example.app --pretty\n"
    "  vantor status --package com.example.app --watch --poll-interval 1m";

constexpr const char* kRenderingSkipped = "Play serves slow rendering metrics only for games";

// One vitals metric set as the snapshot reads it.
struct metricSet {
  std::string_view resource;  // the suffix of apps/<package>/<metric set>
  std::string_view label;     // its name in failures
  std::string_view method;    // the method ids are <method>.get and <method>.query
  std::string_view request_type;
  std::vector<std::string_view> metrics;
  std::string_view dimension;  // "" for none
};

// The four sets in the order the snapshot treats them.
enum setIndex { kStartup, kRendering, kWakeup, kWakelock };

const metricSet& setOf(setIndex i) {
  static const metricSet sets[] = {
      {"slowStartRateMetricSet",
       "startup",
       "playdeveloperreporting.vitals.slowstartrate",
       "GooglePlayDeveloperReportingV1beta1QuerySlowStartRateMetricSetRequest",
       {"slowStartRate", "slowStartRate7dUserWeighted", "slowStartRate28dUserWeighted", "distinctUsers"},
       "startType"},
      {"slowRenderingRateMetricSet",
       "rendering",
       "playdeveloperreporting.vitals.slowrenderingrate",
       "GooglePlayDeveloperReportingV1beta1QuerySlowRenderingRateMetricSetRequest",
       {"slowRenderingRate20Fps", "slowRenderingRate20Fps7dUserWeighted", "slowRenderingRate20Fps28dUserWeighted",
        "slowRenderingRate30Fps", "slowRenderingRate30Fps7dUserWeighted", "slowRenderingRate30Fps28dUserWeighted",
        "distinctUsers"},
       ""},
      {"excessiveWakeupRateMetricSet",
       "battery wakeup",
       "playdeveloperreporting.vitals.excessivewakeuprate",
       "GooglePlayDeveloperReportingV1beta1QueryExcessiveWakeupRateMetricSetRequest",
       {"excessiveWakeupRate", "excessiveWakeupRate7dUserWeighted", "excessiveWakeupRate28dUserWeighted",
        "distinctUsers"},
       ""},
      {"stuckBackgroundWakelockRateMetricSet",
       "battery wakelock",
       "playdeveloperreporting.vitals.stuckbackgroundwakelockrate",
       "GooglePlayDeveloperReportingV1beta1QueryStuckBackgroundWakelockRateMetricSetRequest",
       {"stuckBgWakelockRate", "stuckBgWakelockRate7dUserWeighted", "stuckBgWakelockRate28dUserWeighted",
        "distinctUsers"},
       ""},
  };
  return sets[i];
}

std::string resourceName(const std::string& package, const metricSet& set) {
  return "apps/" + package + "/" + std::string(set.resource);
}

googleapi::Call metricSetCall(const metricSet& set, std::string_view verb, const std::string& package) {
  return googleapi::Call(std::string(set.method) + "." + std::string(verb))
      .PathSegments("name", {"apps", package, set.resource});
}

// ---- Tracks ----

// A release's version codes as numbers; a code that is not an integer is left out.
std::vector<int64_t> versionCodes(const Value& release) {
  std::vector<int64_t> out;
  for (const std::string& text : leaf::VersionCodeTexts(release)) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) out.push_back(n);
  }
  return out;
}

// The codes sorted ascending and joined with ",": the last sort key of releases.
std::string joinVersionCodes(std::vector<int64_t> codes) {
  std::sort(codes.begin(), codes.end());
  std::string out;
  for (size_t i = 0; i < codes.size(); ++i) out += (i ? "," : "") + std::to_string(codes[i]);
  return out;
}

struct releaseSnapshot {
  std::string name;
  std::string status;
  std::vector<int64_t> codes;
  std::string joined;
  double fraction = 0;

  Value JSON() const {
    Value out = Value::EmptyObject();
    if (!name.empty()) out.AppendMember("name", name);
    out.AppendMember("status", status);
    if (codes.empty()) {
      out.AppendMember("version_codes", nullptr);
    } else {
      out.AppendMember("version_codes", jsonx::ArrayOf(codes));
    }
    if (fraction > 0) out.AppendMember("user_fraction", fraction);
    return out;
  }
};

Value summarizeTrack(const Value& track) {
  std::vector<releaseSnapshot> releases;
  for (const Value& r : track.Get("releases").items()) {
    releaseSnapshot s;
    s.name = r.Get("name").string_value();
    s.status = r.Get("status").string_value();
    s.codes = versionCodes(r);
    s.joined = joinVersionCodes(s.codes);
    if (const Value* f = r.Find("userFraction"); f && f->is_number()) s.fraction = f->Double().value_or(0);
    releases.push_back(std::move(s));
  }
  std::stable_sort(releases.begin(), releases.end(), [](const releaseSnapshot& a, const releaseSnapshot& b) {
    if (a.status != b.status) return a.status < b.status;
    if (a.name != b.name) return a.name < b.name;
    return a.joined < b.joined;
  });
  Value list;  // null for a track without releases
  for (const releaseSnapshot& s : releases) list.Append(s.JSON());
  return Value::EmptyObject()
      .AppendMember("track", track.Get("track").string_value())
      .AppendMember("releases", std::move(list));
}

// The releases of every track, read through a temporary edit that is deleted afterwards.
errs::Result<Value> fetchTracksSnapshot(const ctx::Context& c, const leaf::Play& play) {
  Value snapshot;
  errs::Error err = leaf::WithBound(c, play.Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) {
    return leaf::WithTemporaryEdit(
        bc, play,
        [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
          auto list = leaf::Do(ec, play, leaf::EditCall("androidpublisher.edits.tracks.list", play, edit_id));
          if (!list.ok()) return errs::Errorf("tracks: list: %w", list.error());
          std::vector<Value> tracks;
          for (const Value& t : list->Get("tracks").items()) tracks.push_back(summarizeTrack(t));
          std::stable_sort(tracks.begin(), tracks.end(), [](const Value& a, const Value& b) {
            return a.Get("track").string_value() < b.Get("track").string_value();
          });
          snapshot =
              Value::EmptyObject().AppendMember("edit_id", edit_id).AppendMember("tracks", jsonx::ArrayOf(tracks));
          return errs::Error();
        },
        {.CreateFailure = "tracks: create edit"});
  });
  // A dry run opens no edit: the source is not read, which is no failure of Play's.
  if (errs::As<leaf::DryRunEditError>(err)) return errs::Errorf("tracks: not read: %s", leaf::DryRunEditError::kReason);
  if (err) return err;
  return snapshot;
}

// ---- Vitals ----

// A google.type.DateTime's date, "YYYY-MM-DD"; empty when the year, month or day is 0 or the
// time is absent.
std::string timeDateString(const Value& dt) {
  const int64_t y = dt.Get("year").Int64().value_or(0), m = dt.Get("month").Int64().value_or(0),
                d = dt.Get("day").Int64().value_or(0);
  if (!dt.is_object() || y == 0 || m == 0 || d == 0) return "";
  return timex::Time::Date(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), 0, 0, 0, 0).FormatDate();
}

// The date of a google.type.DateTime at 00:00 UTC.
timex::Time dateOf(const Value& dt) {
  return timex::Time::Date(static_cast<int>(dt.Get("year").Int64().value_or(0)),
                           static_cast<int>(dt.Get("month").Int64().value_or(0)),
                           static_cast<int>(dt.Get("day").Int64().value_or(0)), 0, 0, 0, 0);
}

// A date as a google.type.DateTime with only its year, month and day.
Value parseDateToGoogleDateTime(const timex::Time& date) {
  return Value::EmptyObject()
      .AppendMember("year", date.Year())
      .AppendMember("month", date.Month())
      .AppendMember("day", date.Day());
}

struct TimeWindow {
  timex::Time start, end;  // dates at 00:00 UTC

  Value timelineSpec() const {
    return Value::EmptyObject()
        .AppendMember("aggregationPeriod", "DAILY")
        .AppendMember("startTime", parseDateToGoogleDateTime(start))
        .AppendMember("endTime", parseDateToGoogleDateTime(end));
  }
  Value JSON() const {
    return Value::EmptyObject().AppendMember("start", start.FormatDate()).AppendMember("end", end.FormatDate());
  }
};

// The end date of the first DAILY freshness that has one.
std::optional<timex::Time> latestDailyEnd(const Value& metric_set) {
  for (const Value& f : metric_set.Get("freshnessInfo").Get("freshnesses").items()) {
    const Value* end = f.Find("latestEndTime");
    if (f.Get("aggregationPeriod").string_value() == "DAILY" && end && end->is_object()) return dateOf(*end);
  }
  return std::nullopt;
}

bool isForbidden(const errs::Error& err) {
  const googleapi::Error* e = googleapi::AsError(err);
  return e && e->Code == 403;
}

// The seven days ending at the earliest daily freshness of the four sets (today at the
// latest). rendering_served: false when Play refuses the slow-rendering set (403).
errs::Result<TimeWindow> vitalsWindow(const ctx::Context& c, const googleapi::Client& api, const std::string& package,
                                      const timex::Time& generated_at, bool* rendering_served) {
  const timex::Time now = generated_at.UTC();
  timex::Time end = timex::Time::Date(now.Year(), now.Month(), now.Day(), 0, 0, 0, 0);
  *rendering_served = true;
  for (setIndex i : {kStartup, kRendering, kWakeup, kWakelock}) {
    auto answer = api.Do(c, metricSetCall(setOf(i), "get", package));
    if (!answer.ok()) {
      if (i == kRendering && isForbidden(answer.error())) {
        *rendering_served = false;
        continue;
      }
      return errs::Errorf("status vitals freshness query failed: %w", answer.error());
    }
    if (auto daily = latestDailyEnd(*answer); daily && daily->Before(end)) end = *daily;
  }
  return TimeWindow{end.Add(-std::chrono::hours(24 * 7)), end};
}

std::string dimensionValueString(const Value& d) {
  if (const std::string& s = d.Get("stringValue").string_value(); !s.empty()) return s;
  if (const std::string& s = d.Get("valueLabel").string_value(); !s.empty()) return s;
  const Value& n = d.Get("int64Value");
  if (n.is_number()) return n.number_text();
  return n.string_value().empty() ? "0" : n.string_value();
}

Value summarizeRow(const Value& row) {
  Value out = Value::EmptyObject();
  if (std::string date = timeDateString(row.Get("startTime")); !date.empty()) out.AppendMember("start_time", date);
  if (const std::string& period = row.Get("aggregationPeriod").string_value(); !period.empty()) {
    out.AppendMember("aggregation_period", period);
  }
  std::map<std::string, std::string> dimensions, metrics;
  for (const Value& d : row.Get("dimensions").items()) {
    const std::string& name = d.Get("dimension").string_value();
    if (!textx::TrimSpace(name).empty()) dimensions[name] = dimensionValueString(d);
  }
  for (const Value& m : row.Get("metrics").items()) {
    const std::string& name = m.Get("metric").string_value();
    if (!textx::TrimSpace(name).empty()) metrics[name] = m.Get("decimalValue").Get("value").string_value();
  }
  if (!dimensions.empty()) out.AppendMember("dimensions", jsonx::ObjectSorted(dimensions));
  if (!metrics.empty()) out.AppendMember("metrics", jsonx::ObjectSorted(metrics));
  return out;
}

Value summarizeMetricSet(const std::string& name, const Value& answer) {
  const Value& rows = answer.Get("rows");
  Value out = Value::EmptyObject().AppendMember("metric_set", name).AppendMember("rows", rows.size());
  if (!rows.empty()) out.AppendMember("latest", summarizeRow(rows.items().back()));
  return out;
}

// The latest row of each start type: a later row replaces an earlier one of the same date.
Value summarizeByStartType(const std::string& name, const Value& answer) {
  const Value& rows = answer.Get("rows");
  std::map<std::string, Value> latest;
  for (const Value& row : rows.items()) {
    Value summary = summarizeRow(row);
    const std::string start_type = summary.Get("dimensions").Get("startType").string_value();
    if (start_type.empty()) continue;
    auto it = latest.find(start_type);
    if (it != latest.end() && it->second.Get("start_time").string_value() > summary.Get("start_time").string_value()) {
      continue;
    }
    latest[start_type] = std::move(summary);
  }
  Value out = Value::EmptyObject().AppendMember("metric_set", name).AppendMember("rows", rows.size());
  if (!latest.empty()) out.AppendMember("latest_by_start_type", jsonx::ObjectSorted(latest));
  return out;
}

// The first answer page of the set over the window.
errs::Result<Value> queryMetricSet(const ctx::Context& c, const googleapi::Client& api, const std::string& package,
                                   const metricSet& set, const TimeWindow& window) {
  Value body = Value::EmptyObject()
                   .AppendMember("metrics", jsonx::ArrayOf(set.metrics))
                   .AppendMember("timelineSpec", window.timelineSpec())
                   .AppendMember("userCohort", "OS_PUBLIC");
  if (!set.dimension.empty()) body.AppendMember("dimensions", Value::EmptyArray().Append(set.dimension));
  auto answer =
      api.Do(c, metricSetCall(set, "query", package)
                    .Body(apijson::Encode(body, {.API = "playdeveloperreporting", .Name = set.request_type})));
  if (!answer.ok()) return errs::Errorf("status %s query failed: %w", set.label, answer.error());
  return answer;
}

errs::Result<Value> fetchVitalsSnapshot(const ctx::Context& c, const reportingclient::Service& svc,
                                        const std::string& package, const timex::Time& generated_at) {
  Value snapshot;
  errs::Error err = leaf::WithBound(c, svc.Cfg.get(), leaf::Bound::kRequest, [&](const ctx::Context& bc) {
    bool rendering_served = true;
    auto window = vitalsWindow(bc, svc.API, package, generated_at, &rendering_served);
    if (!window.ok()) return window.error();
    auto startup = queryMetricSet(bc, svc.API, package, setOf(kStartup), *window);
    if (!startup.ok()) return startup.error();
    Value out = Value::EmptyObject()
                    .AppendMember("window", window->JSON())
                    .AppendMember("startup", summarizeByStartType(resourceName(package, setOf(kStartup)), *startup));
    if (rendering_served) {
      auto rendering = queryMetricSet(bc, svc.API, package, setOf(kRendering), *window);
      if (!rendering.ok()) return rendering.error();
      out.AppendMember("rendering", summarizeMetricSet(resourceName(package, setOf(kRendering)), *rendering));
    } else {
      out.AppendMember("rendering_skipped", kRenderingSkipped);
    }
    Value battery = Value::EmptyObject();
    for (const auto& [key, i] : {std::pair{"wakeup", kWakeup}, std::pair{"wakelock", kWakelock}}) {
      auto rows = queryMetricSet(bc, svc.API, package, setOf(i), *window);
      if (!rows.ok()) return rows.error();
      battery.AppendMember(key, summarizeMetricSet(resourceName(package, setOf(i)), *rows));
    }
    out.AppendMember("battery", std::move(battery));
    snapshot = std::move(out);
    return errs::Error();
  });
  if (err) return err;
  return snapshot;
}

// ---- The snapshot ----

Value sourceStatus(const std::string& name, const errs::Error& err) {
  Value out = Value::EmptyObject().AppendMember("name", name).AppendMember("ok", !err);
  if (err && !err.Message().empty()) out.AppendMember("error", err.Message());
  return out;
}

struct statusReport {
  Value json;
  bool all_failed = false;
};

errs::Result<statusReport> buildStatusReport(const ctx::Context& c, const std::string& package_flag, bool watch,
                                             std::chrono::nanoseconds interval) {
  auto package = shared::RequirePackageName(package_flag, nullptr);
  if (!package.ok()) return package.error();
  const timex::Time generated_at = runctx::Now(c).UTC();

  Value tracks, vitals;
  errs::Error tracks_err, vitals_err;
  if (auto play = playclient::NewService(c); !play.ok()) {
    tracks_err = play.error();
  } else if (auto snapshot = fetchTracksSnapshot(c, leaf::Play{*play, *package}); !snapshot.ok()) {
    tracks_err = snapshot.error();
  } else {
    tracks = std::move(*snapshot);
  }
  if (auto reporting = reportingclient::NewService(c); !reporting.ok()) {
    vitals_err = reporting.error();
  } else if (auto snapshot = fetchVitalsSnapshot(c, **reporting, *package, generated_at); !snapshot.ok()) {
    vitals_err = snapshot.error();
  } else {
    vitals = std::move(*snapshot);
  }

  // An interrupt ends the run without a snapshot of what it cut short.
  if (c.Done()) return leaf::EndedFailure(c, tracks_err);

  const int ok = (tracks_err ? 0 : 1) + (vitals_err ? 0 : 1);
  Value report = Value::EmptyObject()
                     .AppendMember("package", *package)
                     .AppendMember("generated_at", generated_at.FormatRFC3339Nano())
                     .AppendMember("watch", watch);
  if (const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(interval).count(); watch && seconds) {
    report.AppendMember("poll_interval_seconds", seconds);
  }
  report.AppendMember("status", ok == 2 ? "ok" : ok == 1 ? "degraded" : "error");
  report.AppendMember(
      "sources",
      Value::EmptyArray().Append(sourceStatus("tracks", tracks_err)).Append(sourceStatus("vitals", vitals_err)));
  if (!tracks_err) report.AppendMember("tracks", std::move(tracks));
  if (!vitals_err) report.AppendMember("vitals", std::move(vitals));
  return statusReport{std::move(report), ok == 0};
}

// One snapshot, or with watch one per interval until the context ends. Without watch, a
// snapshot in which every source failed ends the run with exit code 1 once it is printed.
errs::Error run(const ctx::Context& c, const std::string& package, bool watch, std::chrono::nanoseconds interval,
                bool pretty) {
  for (;;) {
    auto report = buildStatusReport(c, package, watch, interval);
    if (!report.ok()) return report.error();
    if (auto err = shared::PrintOutputContext(c, report->json, "json", pretty)) return err;
    if (!watch) {
      if (report->all_failed) return errkind::NewReportedError(errs::New("status: every source failed"));
      return {};
    }
    if (auto err = c.Sleep(interval)) return err;
  }
}

}  // namespace

command::CommandPtr StatusCommand() {
  auto cmd = shared::NewLeafCommand("status", "status", "vantor status --package <name> [flags]",
                                    "Show a deterministic release-health snapshot.", kLongHelp);
  std::string* package = cmd->FlagSet->String("package", "", "Package name (applicationId)");
  bool* watch = cmd->FlagSet->Bool("watch", false, "Continuously refresh the status snapshot");
  std::chrono::nanoseconds* interval =
      cmd->FlagSet->Duration("poll-interval", std::chrono::seconds(30), "Polling interval for --watch");
  bool* pretty = cmd->FlagSet->Bool("pretty", false, "Pretty-print JSON output");
  cmd->Exec = [package, watch, interval, pretty](const ctx::Context& c,
                                                 const std::vector<std::string>&) -> errs::Error {
    if (textx::TrimSpace(*package).empty()) return errs::New("--package is required");
    if (*watch && interval->count() <= 0) return errs::New("--poll-interval must be greater than 0");
    return run(c, *package, *watch, *interval, *pretty);
  };
  return cmd;
}

}  // namespace vantor::cli::status
