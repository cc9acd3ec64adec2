// Trend insights from the Play Console's statistics exports: one period of an app's figures
// compared with the period just before it (a day with the day before, a Monday-to-Sunday
// week with the week before), from CSV files the user exported beforehand. Up to three files
// feed a comparison, one per source kind (installs, crashes, store performance); each is read
// on its own as a stream.
//
// Local and deterministic: only the named files are read; no credentials, no network, no
// clock, no state between calls. Missing inputs never become invented values: a source,
// column or window without data makes the metrics it feeds "unavailable" with a reason, while
// malformed input fails the whole comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::insights {

// A span of dates (YYYY-MM-DD), both ends included. JSON: start, end.
struct Range {
  std::string Start;
  std::string End;
};

// What became of one source kind. JSON: type, path (left out when empty), current_rows,
// previous_rows, status, reason (left out when empty).
struct Source {
  std::string Type;  // "installs", "crashes" or "store_performance"
  std::string Path;  // the path given, trimmed; empty when none was given
  int64_t CurrentRows = 0;
  int64_t PreviousRows = 0;
  std::string Status;  // "available" or "unavailable"
  std::string Reason;
};

// One compared figure. An "available" metric has Current, Previous and Delta (DeltaPercent
// only when Previous is not zero) and no reason; an "unavailable" one has no values and a
// reason. JSON: name, unit, current, previous, delta, delta_percent (each left out when
// absent), status, reason (left out when empty).
struct Metric {
  std::string Name;
  std::string Unit;  // "count" or "ratio"
  std::optional<double> Current;
  std::optional<double> Previous;
  std::optional<double> Delta;
  std::optional<double> DeltaPercent;
  std::string Status;
  std::string Reason;
};

// The weekly comparison. JSON: package, source, week, previous_week, sources, metrics.
struct Report {
  std::string Package;
  std::string SourceName;  // always "official-google-play-csv"; JSON key "source"
  Range Week;
  Range PreviousWeek;
  std::vector<Source> Sources;  // installs, crashes, store_performance
  std::vector<Metric> Metrics;  // nine, in a fixed order
};

// The daily comparison. JSON: package, source, date, previous_date, sources, metrics.
struct DailyReport {
  std::string Package;
  std::string SourceName;
  std::string Date;
  std::string PreviousDate;
  std::vector<Source> Sources;
  std::vector<Metric> Metrics;
};

jsonx::Value ToJSON(const Range& r);
jsonx::Value ToJSON(const Source& s);
jsonx::Value ToJSON(const Metric& m);
jsonx::Value ToJSON(const Report& r);
jsonx::Value ToJSON(const DailyReport& r);

// Compares the week starting on the Monday week (YYYY-MM-DD) with the week before. The
// paths name the exports of each kind; an empty or blank one means the kind is not provided.
// Fails with "package is required", "week must use YYYY-MM-DD: %w", "week must be a Monday",
// or the first failure of reading a file. The files are read through c: once c has ended,
// the read stops between two pieces and fails with c's failure.
errs::Result<Report> Weekly(const ctx::Context& c, std::string_view package_name, std::string_view week,
                            std::string_view installs_path, std::string_view crashes_path,
                            std::string_view store_performance_path);

// Compares the day date (YYYY-MM-DD) with the day before. Fails as Weekly does, with
// "date must use YYYY-MM-DD: %w" and no weekday check.
errs::Result<DailyReport> Daily(const ctx::Context& c, std::string_view package_name, std::string_view date,
                                std::string_view installs_path, std::string_view crashes_path,
                                std::string_view store_performance_path);

// Inner steps, declared for their tests.

// A header cell reduced to its letters and decimal digits (in the Unicode sense), lower-cased:
// "Package Name", "package_name" and "PACKAGE-NAME" all give "packagename".
std::string normalizeHeader(std::string_view text);

// A number cell: trimmed, every comma removed, then a decimal number with optional sign,
// fraction and exponent. Fails with "numeric value is empty" or "invalid numeric value %q"
// (hexadecimal, infinities, NaN and values beyond the float range included).
errs::Result<double> parseNumber(std::string_view text);

}  // namespace vantor::insights
