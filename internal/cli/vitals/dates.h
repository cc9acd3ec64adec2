// The date grammar of the vitals family and the daily timeline built from --from and --to.
//
// A date flag holds a calendar date YYYY-MM-DD (four-digit year, two-digit month and day,
// a day that exists), read as a UTC day; blanks around it are ignored and nothing else may
// stand in the text. Two message styles report a bad date: the crash and ANR leaf checks its
// dates up front (validateISO8601Date, "invalid date format: ..."), the other leaves meet them
// when the timeline is built (parseDateFlag, "invalid --from date ...").
#pragma once

#include <optional>
#include <string_view>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::cli::vitals {

// No failure for a valid date (blanks around it allowed); otherwise
// `invalid date format: "<trimmed value>" (expected YYYY-MM-DD)`.
errs::Error validateISO8601Date(std::string_view value);

// The date of a flag as midnight UTC of that day; none for a blank value. A bad date fails
// with `invalid <flag> date "<value as typed>": expected YYYY-MM-DD`.
errs::Result<std::optional<timex::Time>> parseDateFlag(std::string_view flag_name, std::string_view value);

// The days that --from and --to name, as the requests of the family send them: Start the
// --from day, End the day after --to (so that --to is included); either is absent when its
// flag is blank.
struct DayRange {
  std::optional<timex::Time> Start;
  std::optional<timex::Time> End;
};

// The range of the --from and --to values; fails with the date failures of parseDateFlag
// (--from first) or "--from must be on or before --to" (equal days pass).
errs::Result<DayRange> parseDayRange(std::string_view from, std::string_view to);

// The API's date-time of a day: year, month and day only (no hours, zone or offset).
jsonx::Value DateTimeOf(const timex::Time& day);

// The DAILY timeline from the --from and --to values: startTime the --from day, endTime the
// day after --to (so --to is included); either end is left out when its flag is blank, and
// the whole timeline (null) when both are. Fails with the date failures of parseDateFlag or
// "--from must be on or before --to".
errs::Result<jsonx::Value> buildDailyTimelineSpec(std::string_view from, std::string_view to);

}  // namespace vantor::cli::vitals
