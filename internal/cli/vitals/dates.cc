#include "internal/cli/vitals/dates.h"

#include <chrono>

#include "internal/textx/format.h"

namespace vantor::cli::vitals {

errs::Error validateISO8601Date(std::string_view value) {
  const std::string trimmed = textx::TrimSpace(value);
  if (timex::ParseDate(trimmed).ok()) return {};
  return errs::Errorf("invalid date format: %q (expected YYYY-MM-DD)", trimmed);
}

errs::Result<std::optional<timex::Time>> parseDateFlag(std::string_view flag_name, std::string_view value) {
  const std::string trimmed = textx::TrimSpace(value);
  if (trimmed.empty()) return std::optional<timex::Time>();
  auto day = timex::ParseDate(trimmed);
  if (!day.ok()) return errs::Errorf("invalid %s date %q: expected YYYY-MM-DD", flag_name, value);
  return std::optional<timex::Time>(*day);
}

jsonx::Value DateTimeOf(const timex::Time& day) {
  // Members in name order, as the API client writes a DateTime.
  return jsonx::Value::EmptyObject()
      .AppendMember("day", day.Day())
      .AppendMember("month", day.Month())
      .AppendMember("year", day.Year());
}

errs::Result<DayRange> parseDayRange(std::string_view from, std::string_view to) {
  auto start = parseDateFlag("--from", from);
  if (!start.ok()) return start.error();
  auto end = parseDateFlag("--to", to);
  if (!end.ok()) return end.error();
  if (*start && *end && (*start)->After(**end)) return errs::New("--from must be on or before --to");
  DayRange range{.Start = *start, .End = *end};
  if (range.End) range.End = range.End->Add(std::chrono::hours(24));
  return range;
}

errs::Result<jsonx::Value> buildDailyTimelineSpec(std::string_view from, std::string_view to) {
  auto range = parseDayRange(from, to);
  if (!range.ok()) return range.error();
  if (!range->Start && !range->End) return jsonx::Value();
  jsonx::Value def = jsonx::Value::EmptyObject().AppendMember("aggregationPeriod", "DAILY");
  if (range->End) def.AppendMember("endTime", DateTimeOf(*range->End));
  if (range->Start) def.AppendMember("startTime", DateTimeOf(*range->Start));
  return def;
}

}  // namespace vantor::cli::vitals
