#include "internal/insights/insights.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "internal/insights/csv.h"
#include "internal/textx/format.h"
#include "internal/textx/unicode.h"
#include "internal/textx/utf8.h"
#include "internal/timex/time.h"

namespace vantor::insights {

namespace {

constexpr std::string_view kSourceName = "official-google-play-csv";
constexpr std::string_view kAvailable = "available";
constexpr std::string_view kUnavailable = "unavailable";
constexpr std::string_view kNoRowsReason = "report has no matching package rows in one or both comparison windows";
constexpr int64_t kSecondsPerDay = 86400;
// The most bytes of a cell that an error message quotes.
constexpr size_t kQuotedCellBytes = 200;

struct metricDefinition {
  std::string_view name;
  std::string_view column;  // the CSV column header
  std::string_view unit;
};

constexpr metricDefinition kInstallsMetrics[] = {
    {"daily_user_installs", "Daily User Installs", "count"},
    {"daily_user_uninstalls", "Daily User Uninstalls", "count"},
    {"daily_device_installs", "Daily Device Installs", "count"},
    {"daily_device_uninstalls", "Daily Device Uninstalls", "count"},
};
constexpr metricDefinition kCrashesMetrics[] = {
    {"daily_crashes", "Daily Crashes", "count"},
    {"daily_anrs", "Daily ANRs", "count"},
};
// The conversion rate is derived from these two, in this order.
constexpr metricDefinition kStorePerformanceMetrics[] = {
    {"store_listing_acquisitions", "Store listing acquisitions", "count"},
    {"store_listing_visitors", "Store listing visitors", "count"},
};

using definitions = std::span<const metricDefinition>;

// What reading one source gave: its record (a reason there makes every metric it feeds
// unavailable for that reason) and the sums per metric, in definition order.
struct sourceAggregate {
  Source source;
  std::vector<bool> present;  // the metric's column is in the header
  std::vector<double> current;
  std::vector<double> previous;
};

// The comparison windows, as day numbers since 1970-01-01: [previous_start, current_start)
// and [current_start, current_start + days).
struct windows {
  int64_t previous_start;
  int64_t current_start;
  int64_t days;
};

int64_t dayNumber(const timex::Time& t) {
  int64_t s = t.Unix();
  return s / kSecondsPerDay - (s % kSecondsPerDay < 0 ? 1 : 0);
}

std::string dateText(int64_t day) { return timex::Time::FromUnix(day * kSecondsPerDay).FormatDate(); }

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cell as an error message quotes it: whole when short, else its first kQuotedCellBytes
// bytes (cut before a partial UTF-8 sequence) followed by "...".
std::string quotable(std::string_view cell) {
  if (cell.size() <= kQuotedCellBytes) return std::string(cell);
  size_t n = kQuotedCellBytes;
  while (n > 0 && (static_cast<unsigned char>(cell[n]) & 0xC0) == 0x80) --n;
  return std::string(cell.substr(0, n)) + "...";
}

// The cell at index, trimmed; empty outside the record. Cells rarely need trimming, so the
// common case makes no copy.
std::string_view field(const std::vector<std::string_view>& record, size_t index, std::string* scratch) {
  if (index >= record.size()) return {};
  std::string_view cell = record[index];
  while (!cell.empty() && asciiSpace(cell.front())) cell.remove_prefix(1);
  while (!cell.empty() && asciiSpace(cell.back())) cell.remove_suffix(1);
  if (cell.empty() ||
      (static_cast<unsigned char>(cell.front()) < 0x80 && static_cast<unsigned char>(cell.back()) < 0x80)) {
    return cell;
  }
  *scratch = textx::TrimSpace(cell);  // white space beyond ASCII at an edge
  return *scratch;
}

Metric unavailableMetric(std::string_view name, std::string_view unit, std::string reason) {
  Metric m;
  m.Name = name;
  m.Unit = unit;
  m.Status = kUnavailable;
  m.Reason = std::move(reason);
  return m;
}

Metric availableMetric(std::string_view name, std::string_view unit, double current, double previous) {
  Metric m;
  m.Name = name;
  m.Unit = unit;
  m.Current = current;
  m.Previous = previous;
  m.Delta = current - previous;
  if (previous != 0) m.DeltaPercent = (current - previous) / previous * 100;
  m.Status = kAvailable;
  return m;
}

errs::Result<sourceAggregate> aggregateSource(const ctx::Context& c, std::string_view kind, std::string_view path,
                                              const std::string& package_name, const windows& w, definitions defs) {
  sourceAggregate agg;
  agg.source.Type = kind;
  agg.source.Path = textx::TrimSpace(path);
  agg.present.assign(defs.size(), false);
  agg.current.assign(defs.size(), 0);
  agg.previous.assign(defs.size(), 0);
  if (agg.source.Path.empty()) {
    agg.source.Status = kUnavailable;
    agg.source.Reason = std::string(kind) + " report not provided";
    return agg;
  }

  auto opened = openCSV(std::string(path));
  if (!opened) return errs::Errorf("open %s report: %w", kind, opened.error());
  // Each piece of the file is read only while the run goes on, so an interrupt ends the loop
  // over the rows between two pieces.
  rootfs::ContextReader source(c, opened->get());
  CSVReader csv(&source);
  std::vector<std::string_view> record;
  auto got = csv.Read(&record);
  if (!got) return errs::Errorf("read %s report header: %w", kind, got.error());
  if (!*got) return errs::Errorf("read %s report header: %w", kind, errs::New("EOF"));

  std::unordered_map<std::string, size_t> header;
  for (size_t i = 0; i < record.size(); ++i) header[normalizeHeader(record[i])] = i;  // a later cell wins
  auto column = [&header](std::string_view name) -> std::optional<size_t> {
    auto it = header.find(normalizeHeader(name));
    if (it == header.end()) return std::nullopt;
    return it->second;
  };
  const auto date_column = column("Date");
  if (!date_column) return errs::Errorf("%s report is missing Date column", kind);
  const auto package_column = column("Package Name");
  if (!package_column) return errs::Errorf("%s report is missing Package Name column", kind);
  std::vector<size_t> columns(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    if (auto c = column(defs[i].column)) {
      agg.present[i] = true;
      columns[i] = *c;
    }
  }

  std::string scratch;
  for (int64_t row = 2;; ++row) {
    got = csv.Read(&record);
    if (!got) return errs::Errorf("read %s report row %d: %w", kind, row, got.error());
    if (!*got) break;
    if (field(record, *package_column, &scratch) != package_name) continue;
    const std::string_view date_text = field(record, *date_column, &scratch);
    auto date = timex::ParseDate(date_text);
    if (!date) {
      // The parser quotes the whole text; a long one is quoted in part.
      errs::Error cause = date_text.size() <= kQuotedCellBytes ? date.error()
                                                               : errs::Errorf("parsing time %q: %d bytes is no date",
                                                                              quotable(date_text), date_text.size());
      return errs::Errorf("%s report row %d has invalid Date: %w", kind, row, cause);
    }
    const int64_t day = dayNumber(*date);
    std::vector<double>* sums;
    if (day >= w.current_start && day < w.current_start + w.days) {
      ++agg.source.CurrentRows;
      sums = &agg.current;
    } else if (day >= w.previous_start && day < w.current_start) {
      ++agg.source.PreviousRows;
      sums = &agg.previous;
    } else {
      continue;
    }
    for (size_t i = 0; i < defs.size(); ++i) {
      if (!agg.present[i]) continue;
      auto value = parseNumber(field(record, columns[i], &scratch));
      if (!value) return errs::Errorf("%s report row %d column %q: %w", kind, row, defs[i].column, value.error());
      (*sums)[i] += *value;
    }
  }

  if (agg.source.CurrentRows > 0 && agg.source.PreviousRows > 0) {
    agg.source.Status = kAvailable;
  } else {
    agg.source.Status = kUnavailable;
    agg.source.Reason = kNoRowsReason;
  }
  return agg;
}

void appendMetrics(const sourceAggregate& agg, definitions defs, std::vector<Metric>* out) {
  for (size_t i = 0; i < defs.size(); ++i) {
    if (!agg.source.Reason.empty()) {
      out->push_back(unavailableMetric(defs[i].name, defs[i].unit, agg.source.Reason));
    } else if (!agg.present[i]) {
      out->push_back(
          unavailableMetric(defs[i].name, defs[i].unit, textx::Sprintf("report is missing %q column", defs[i].column)));
    } else {
      out->push_back(availableMetric(defs[i].name, defs[i].unit, agg.current[i], agg.previous[i]));
    }
  }
}

Metric conversionMetric(const sourceAggregate& agg) {
  constexpr std::string_view name = "store_listing_conversion_rate", unit = "ratio";
  if (!agg.source.Reason.empty()) return unavailableMetric(name, unit, agg.source.Reason);
  if (!agg.present[0] || !agg.present[1]) {
    return unavailableMetric(name, unit,
                             "conversion requires Store listing acquisitions and Store listing visitors columns");
  }
  if (agg.current[1] == 0 || agg.previous[1] == 0) {
    return unavailableMetric(name, unit, "conversion rate is unavailable when either visitor total is zero");
  }
  return availableMetric(name, unit, agg.current[0] / agg.current[1], agg.previous[0] / agg.previous[1]);
}

// Reads the three sources in order and fills the report's sources and nine metrics.
errs::Error compare(const ctx::Context& c, const std::string& package_name, const windows& w,
                    std::string_view installs_path, std::string_view crashes_path,
                    std::string_view store_performance_path, std::vector<Source>* sources,
                    std::vector<Metric>* metrics) {
  struct kindInput {
    std::string_view kind;
    std::string_view path;
    definitions defs;
  };
  const kindInput kinds[] = {
      {"installs", installs_path, kInstallsMetrics},
      {"crashes", crashes_path, kCrashesMetrics},
      {"store_performance", store_performance_path, kStorePerformanceMetrics},
  };
  for (const kindInput& k : kinds) {
    auto agg = aggregateSource(c, k.kind, k.path, package_name, w, k.defs);
    if (!agg) return agg.error();
    sources->push_back(agg->source);
    appendMetrics(*agg, k.defs, metrics);
    if (k.defs.data() == kStorePerformanceMetrics) metrics->push_back(conversionMetric(*agg));
  }
  return {};
}

// The package name, trimmed; blank fails.
errs::Result<std::string> requirePackage(std::string_view package_name) {
  std::string package = textx::TrimSpace(package_name);
  if (package.empty()) return errs::New("package is required");
  return package;
}

jsonx::Value sourcesJSON(const std::vector<Source>& sources) {
  jsonx::Value v;
  for (const Source& s : sources) v.Append(ToJSON(s));
  return v;
}

jsonx::Value metricsJSON(const std::vector<Metric>& metrics) {
  jsonx::Value v;
  for (const Metric& m : metrics) v.Append(ToJSON(m));
  return v;
}

}  // namespace

std::string normalizeHeader(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const textx::DecodedRune d = textx::DecodeRune(text.substr(i));
    i += d.size;
    if (d.invalid || !(textx::IsLetterRune(d.rune) || textx::IsDigitRune(d.rune))) continue;
    textx::AppendRune(out, textx::ToLowerRune(d.rune));
  }
  return out;
}

errs::Result<double> parseNumber(std::string_view text) {
  std::string s = textx::TrimSpace(text);
  std::erase(s, ',');
  if (s.empty()) return errs::New("numeric value is empty");
  auto invalid = [&s] { return errs::Errorf("invalid numeric value %q", quotable(s)); };
  // Plain decimal notation only: no hexadecimal, infinity or NaN spellings.
  if (s.find_first_not_of("0123456789.eE+-") != std::string::npos) return invalid();
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  if (*begin == '+') {
    ++begin;
    if (begin == end || *begin == '-' || *begin == '+') return invalid();
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
  if (ptr != end) return invalid();
  if (ec == std::errc::result_out_of_range) {
    // Too small to tell from zero reads as zero (or the nearest tiny value); too large fails.
    value = std::strtod(begin, nullptr);
    if (std::isinf(value)) return invalid();
  } else if (ec != std::errc()) {
    return invalid();
  }
  return value;
}

jsonx::Value ToJSON(const Range& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("start", r.Start);
  v.AppendMember("end", r.End);
  return v;
}

jsonx::Value ToJSON(const Source& s) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("type", s.Type);
  if (!s.Path.empty()) v.AppendMember("path", s.Path);
  v.AppendMember("current_rows", s.CurrentRows);
  v.AppendMember("previous_rows", s.PreviousRows);
  v.AppendMember("status", s.Status);
  if (!s.Reason.empty()) v.AppendMember("reason", s.Reason);
  return v;
}

jsonx::Value ToJSON(const Metric& m) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("name", m.Name);
  v.AppendMember("unit", m.Unit);
  if (m.Current) v.AppendMember("current", *m.Current);
  if (m.Previous) v.AppendMember("previous", *m.Previous);
  if (m.Delta) v.AppendMember("delta", *m.Delta);
  if (m.DeltaPercent) v.AppendMember("delta_percent", *m.DeltaPercent);
  v.AppendMember("status", m.Status);
  if (!m.Reason.empty()) v.AppendMember("reason", m.Reason);
  return v;
}

jsonx::Value ToJSON(const Report& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("package", r.Package);
  v.AppendMember("source", r.SourceName);
  v.AppendMember("week", ToJSON(r.Week));
  v.AppendMember("previous_week", ToJSON(r.PreviousWeek));
  v.AppendMember("sources", sourcesJSON(r.Sources));
  v.AppendMember("metrics", metricsJSON(r.Metrics));
  return v;
}

jsonx::Value ToJSON(const DailyReport& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("package", r.Package);
  v.AppendMember("source", r.SourceName);
  v.AppendMember("date", r.Date);
  v.AppendMember("previous_date", r.PreviousDate);
  v.AppendMember("sources", sourcesJSON(r.Sources));
  v.AppendMember("metrics", metricsJSON(r.Metrics));
  return v;
}

errs::Result<Report> Weekly(const ctx::Context& c, std::string_view package_name, std::string_view week,
                            std::string_view installs_path, std::string_view crashes_path,
                            std::string_view store_performance_path) {
  auto package = requirePackage(package_name);
  if (!package) return package.error();
  auto start = timex::ParseDate(textx::TrimSpace(week));
  if (!start) return errs::Errorf("week must use YYYY-MM-DD: %w", start.error());
  const int64_t monday = dayNumber(*start);
  // Day 0, 1970-01-01, was a Thursday; Mondays are 4 days later, modulo 7.
  if (((monday - 4) % 7 + 7) % 7 != 0) return errs::New("week must be a Monday");

  Report r{*package,
           std::string(kSourceName),
           Range{dateText(monday), dateText(monday + 6)},
           Range{dateText(monday - 7), dateText(monday - 1)},
           {},
           {}};
  if (auto err = compare(c, r.Package, windows{monday - 7, monday, 7}, installs_path, crashes_path,
                         store_performance_path, &r.Sources, &r.Metrics)) {
    return err;
  }
  return r;
}

errs::Result<DailyReport> Daily(const ctx::Context& c, std::string_view package_name, std::string_view date,
                                std::string_view installs_path, std::string_view crashes_path,
                                std::string_view store_performance_path) {
  auto package = requirePackage(package_name);
  if (!package) return package.error();
  auto parsed = timex::ParseDate(textx::TrimSpace(date));
  if (!parsed) return errs::Errorf("date must use YYYY-MM-DD: %w", parsed.error());
  const int64_t day = dayNumber(*parsed);

  DailyReport r{*package, std::string(kSourceName), dateText(day), dateText(day - 1), {}, {}};
  if (auto err = compare(c, r.Package, windows{day - 1, day, 1}, installs_path, crashes_path, store_performance_path,
                         &r.Sources, &r.Metrics)) {
    return err;
  }
  return r;
}

}  // namespace vantor::insights
