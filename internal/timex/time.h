// Time: duration texts ("1h2m3s"), wall-clock instants with a fixed zone
// offset and their RFC 3339 texts, and a replaceable Clock. Only what durations and RFC 3339
// need; no time-zone database.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::timex {

using Duration = std::chrono::nanoseconds;

// A duration text: a possibly signed sequence of decimal numbers, each with an
// optional fraction and a unit ("300ms", "-1.5h", "2h45m"). Units: ns, us, µs, μs, ms, s, m,
// h. A lone "0" needs no unit. Failures read `time: invalid duration "x"`,
// `time: missing unit in duration "1"` or `time: unknown unit "y" in duration "1y"`.
errs::Result<Duration> ParseDuration(std::string_view s);

// A duration as text: "1h2m3s", "1.5s", "300ms", "1µs", "0s", "-2m0s".
std::string FormatDuration(Duration d);

// a + b, held at the largest or smallest value instead of overflowing. Every instant or wait
// computed from a user's span goes through it: a span too long for the clock means no end in
// practice, never an end in the past.
int64_t SaturatingAdd(int64_t a, int64_t b);

// The instant d after t on any clock, held at the clock's first or last instant instead of
// overflowing.
template <class Clock, class Dur>
std::chrono::time_point<Clock, Dur> SaturatingAdd(std::chrono::time_point<Clock, Dur> t, Dur d) {
  return std::chrono::time_point<Clock, Dur>(Dur(SaturatingAdd(t.time_since_epoch().count(), d.count())));
}

// The RFC 3339 layouts, written in the reference-time notation of the error texts (for error
// texts and callers that name them).
inline constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339Nano = "2006-01-02T15:04:05.999999999Z07:00";

// An instant with nanosecond precision, seen in UTC or at a fixed offset east of UTC. The
// range covers every year RFC 3339 can write. A default Time is the zero time,
// 0001-01-01T00:00:00Z. Comparisons look at the instant only, not at the offset (Equal,
// Before, After).
class Time {
 public:
  Time() = default;

  // The current wall-clock time in UTC.
  static Time Now();
  // The instant sec seconds and nsec nanoseconds after the Unix epoch, in UTC; nsec may be outside [0, 1e9).
  static Time FromUnix(int64_t sec, int64_t nsec = 0);
  static Time FromUnixMilli(int64_t msec);
  static Time FromTimePoint(std::chrono::system_clock::time_point tp);
  // A calendar date and time at a fixed offset: out-of-range fields are normalised (month 13 is
  // January of the next year, second 60 is the next minute...).
  static Time Date(int year, int month, int day, int hour, int min, int sec, int nsec, int offset_seconds = 0);

  // The same instant in UTC, or at the given offset (seconds east of UTC).
  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  int Offset() const { return offset_; }

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  // Undefined (wraps) outside about 1678..2262, where nanoseconds overflow 64 bits.
  int64_t UnixNano() const;
  // Saturates outside the time_point's range.
  std::chrono::system_clock::time_point ToTimePoint() const;

  // The calendar fields at the time's offset.
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }

  // Sub saturates at the largest or smallest Duration.
  Time Add(Duration d) const;
  Duration Sub(const Time& u) const;

  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  bool Before(const Time& u) const { return *this < u; }
  bool After(const Time& u) const { return u < *this; }
  bool operator==(const Time& u) const { return Equal(u); }
  std::strong_ordering operator<=>(const Time& u) const {
    if (auto c = sec_ <=> u.sec_; c != 0) return c;
    return nsec_ <=> u.nsec_;
  }

  // "2006-01-02T15:04:05Z07:00": "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
  std::string FormatRFC3339() const;
  // As FormatRFC3339 with the fraction of the second, trailing zeros removed (none when 0).
  std::string FormatRFC3339Nano() const;
  // The calendar date at the time's offset, "2006-01-02".
  std::string FormatDate() const;

 private:
  // Seconds of the zero time (0001-01-01T00:00:00Z) relative to the Unix epoch.
  static constexpr int64_t kZeroSec = -62135596800;
  std::string format(bool nanos) const;

  int64_t sec_ = kZeroSec;  // seconds since the Unix epoch
  int32_t nsec_ = 0;        // [0, 1e9)
  int32_t offset_ = 0;      // seconds east of UTC
};

// Reads an RFC 3339 time: fractions of the second are accepted ("." or ","), the
// offset is "Z" or "±hh:mm". Failures carry the layout parser's texts, e.g. `parsing time "x" as
// "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`.
errs::Result<Time> ParseRFC3339(std::string_view s);

// The calendar-date layout, in the reference-time notation.
inline constexpr std::string_view kDateOnly = "2006-01-02";

// Reads a calendar date, midnight UTC. Four-digit year, two-digit
// month and day, nothing before or after; a day beyond the month's length is refused. Failures
// carry the layout parser's texts, e.g. `parsing time "2026-8-17" as "2006-01-02": cannot parse "8-17" as
// "01"` or `parsing time "2026-02-30": day out of range`.
errs::Result<Time> ParseDate(std::string_view s);

// Where the time comes from; commands read it from their context so tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
  // How waits pass on this clock (runctx::Sleep asks). A clock that tests control moves
  // itself on by d and returns true: the wait is over at once and Now shows the time passed.
  // The wall clock returns false: the caller really waits.
  virtual bool SkipAhead(Duration) { return false; }
};

// The system's wall clock.
class SystemClock : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};

// A clock that stands still until told; safe to share between threads.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Time t = Time()) : now_(t) {}
  Time Now() const override;
  void Set(Time t);
  void Advance(Duration d);
  bool SkipAhead(Duration d) override {
    Advance(d);
    return true;
  }

 private:
  mutable std::mutex mu_;
  Time now_;
};

}  // namespace vantor::timex
