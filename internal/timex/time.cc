#include "internal/timex/time.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "internal/timex/quote.h"

namespace vantor::timex {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kNanosPerSecond = 1000000000;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct civil {
  int64_t year;
  int month;
  int day;
};

civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return civil{yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Appends v with at least width digits; a negative value gets its '-' before the padding.
void appendInt(std::string* b, int64_t v, int width) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    b->push_back('-');
    u = 0 - u;
  }
  char buf[24];
  int w = sizeof buf;
  do {
    buf[--w] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  for (int n = static_cast<int>(sizeof buf) - w; n < width; ++n) b->push_back('0');
  b->append(buf + w, sizeof buf - w);
}

// "2006-01-02".
void appendDate(std::string* b, const civil& c) {
  appendInt(b, c.year, 4);
  *b += '-';
  appendInt(b, c.month, 2);
  *b += '-';
  appendInt(b, c.day, 2);
}

bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Reads two digits, or one when not fixed and the second is not a digit.
bool getnum(std::string_view* s, bool fixed, int* out) {
  if (!isDigitAt(*s, 0)) return false;
  if (!isDigitAt(*s, 1)) {
    if (fixed) return false;
    *out = (*s)[0] - '0';
    s->remove_prefix(1);
    return true;
  }
  *out = ((*s)[0] - '0') * 10 + ((*s)[1] - '0');
  s->remove_prefix(2);
  return true;
}

errs::Error cannotParse(std::string_view in, std::string_view layout, std::string_view layout_elem,
                        std::string_view value_elem) {
  using detail::QuoteTime;
  return errs::New("parsing time " + QuoteTime(in) + " as " + QuoteTime(layout) + ": cannot parse " +
                   QuoteTime(value_elem) + " as " + QuoteTime(layout_elem));
}

// Reads "2006-01-02" from the front of *value (in is the whole text and layout the whole
// layout, for messages). The day is checked against the month by the caller, at the end, so a
// wrong field is reported before a day out of range.
errs::Error parseDateFields(std::string_view in, std::string_view layout, std::string_view* value, int* year,
                            int* month, int* day) {
  std::string_view& v = *value;
  auto cannot = [&](std::string_view layout_elem, std::string_view value_elem) {
    return cannotParse(in, layout, layout_elem, value_elem);
  };
  auto skipHyphen = [&] {
    if (v.empty() || v[0] != '-') return false;
    v.remove_prefix(1);
    return true;
  };
  // "2006"
  if (v.size() < 4) return cannot("2006", v);
  *year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!isDigitAt(v, i)) return cannot("2006", v);
    *year = *year * 10 + (v[i] - '0');
  }
  v.remove_prefix(4);
  if (!skipHyphen()) return cannot("-", v);
  // "01"
  if (std::string_view hold = v; !getnum(&v, true, month)) return cannot("01", hold);
  if (*month <= 0 || *month > 12) return errs::New("parsing time " + detail::QuoteTime(in) + ": month out of range");
  if (!skipHyphen()) return cannot("-", v);
  // "02"
  if (std::string_view hold = v; !getnum(&v, true, day)) return cannot("02", hold);
  return {};
}

}  // namespace

Time Time::Now() { return FromTimePoint(std::chrono::system_clock::now()); }

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

Time Time::FromUnix(int64_t sec, int64_t nsec) {
  Time t;
  sec = SaturatingAdd(sec, floorDiv(nsec, kNanosPerSecond));
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(floorMod(nsec, kNanosPerSecond));
  t.offset_ = 0;
  return t;
}

Time Time::FromUnixMilli(int64_t msec) { return FromUnix(floorDiv(msec, 1000), floorMod(msec, 1000) * 1000000); }

Time Time::FromTimePoint(std::chrono::system_clock::time_point tp) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(floorDiv(ns, kNanosPerSecond), floorMod(ns, kNanosPerSecond));
}

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int nsec, int offset_seconds) {
  int64_t m = static_cast<int64_t>(month) - 1;
  const int64_t y = static_cast<int64_t>(year) + floorDiv(m, 12);
  m = floorMod(m, 12);
  const int64_t s = static_cast<int64_t>(sec) + floorDiv(nsec, kNanosPerSecond);
  const int64_t ns = floorMod(nsec, kNanosPerSecond);
  const int64_t days = daysFromCivil(y, static_cast<int>(m) + 1, 1) + (static_cast<int64_t>(day) - 1);
  const int64_t local = days * kSecondsPerDay + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(min) * 60 + s;
  Time t;
  t.sec_ = local - offset_seconds;
  t.nsec_ = static_cast<int32_t>(ns);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

int64_t Time::UnixMilli() const {
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000 + static_cast<uint64_t>(nsec_ / 1000000));
}

int64_t Time::UnixNano() const {
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * kNanosPerSecond + static_cast<uint64_t>(nsec_));
}

std::chrono::system_clock::time_point Time::ToTimePoint() const {
  using Clock = std::chrono::system_clock;
  const __int128 ns = static_cast<__int128>(sec_) * kNanosPerSecond + nsec_;
  using Period = Clock::duration::period;
  const __int128 ticks = ns * Period::den / (static_cast<__int128>(Period::num) * kNanosPerSecond);
  using Rep = Clock::duration::rep;
  if (ticks > std::numeric_limits<Rep>::max()) return Clock::time_point::max();
  if (ticks < std::numeric_limits<Rep>::min()) return Clock::time_point::min();
  return Clock::time_point(Clock::duration(static_cast<Rep>(ticks)));
}

int Time::Year() const { return static_cast<int>(civilFromDays(floorDiv(sec_ + offset_, kSecondsPerDay)).year); }
int Time::Month() const { return civilFromDays(floorDiv(sec_ + offset_, kSecondsPerDay)).month; }
int Time::Day() const { return civilFromDays(floorDiv(sec_ + offset_, kSecondsPerDay)).day; }
int Time::Hour() const { return static_cast<int>(floorMod(sec_ + offset_, kSecondsPerDay) / 3600); }
int Time::Minute() const { return static_cast<int>(floorMod(sec_ + offset_, 3600) / 60); }
int Time::Second() const { return static_cast<int>(floorMod(sec_ + offset_, 60)); }

Time Time::Add(Duration d) const {
  const int64_t n = d.count();
  int64_t dsec = n / kNanosPerSecond;
  int64_t nsec = nsec_ + n % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    ++dsec;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    --dsec;
    nsec += kNanosPerSecond;
  }
  Time t = *this;
  t.sec_ = SaturatingAdd(sec_, dsec);
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Duration Time::Sub(const Time& u) const {
  const __int128 d = (static_cast<__int128>(sec_) - u.sec_) * kNanosPerSecond + (nsec_ - u.nsec_);
  if (d > std::numeric_limits<int64_t>::max()) return Duration::max();
  if (d < std::numeric_limits<int64_t>::min()) return Duration::min();
  return Duration(static_cast<int64_t>(d));
}

std::string Time::format(bool nanos) const {
  const int64_t local = sec_ + offset_;
  const civil c = civilFromDays(floorDiv(local, kSecondsPerDay));
  const int64_t clock = floorMod(local, kSecondsPerDay);
  std::string b;
  b.reserve(36);
  appendDate(&b, c);
  b += 'T';
  appendInt(&b, clock / 3600, 2);
  b += ':';
  appendInt(&b, clock % 3600 / 60, 2);
  b += ':';
  appendInt(&b, clock % 60, 2);
  if (nanos && nsec_ != 0) {
    char frac[10];
    int v = nsec_;
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int n = 9;
    while (frac[n - 1] == '0') --n;
    b += '.';
    b.append(frac, n);
  }
  if (offset_ == 0) {
    b += 'Z';
    return b;
  }
  // Whole minutes only, as the layout has no seconds.
  int zone = offset_ / 60;
  if (zone < 0) {
    b += '-';
    zone = -zone;
  } else {
    b += '+';
  }
  appendInt(&b, zone / 60, 2);
  b += ':';
  appendInt(&b, zone % 60, 2);
  return b;
}

std::string Time::FormatRFC3339() const { return format(false); }
std::string Time::FormatRFC3339Nano() const { return format(true); }

std::string Time::FormatDate() const {
  std::string b;
  b.reserve(10);
  appendDate(&b, civilFromDays(floorDiv(sec_ + offset_, kSecondsPerDay)));
  return b;
}

// Follows the general layout parser on the RFC 3339 layout, element by element, so that both
// what it accepts (one-digit hours, ',' before a fraction, offsets up to 24:60) and its error
// texts are the layout parser's ("parsing time ... as ...").
errs::Result<Time> ParseRFC3339(std::string_view in) {
  using detail::QuoteTime;
  std::string_view value = in;
  auto cannot = [&](std::string_view layout_elem, std::string_view value_elem) {
    return cannotParse(in, kRFC3339, layout_elem, value_elem);
  };
  auto failed = [&](std::string_view message) {
    return errs::New("parsing time " + QuoteTime(in) + std::string(message));
  };
  auto skip = [&](char c) {
    if (value.empty() || value[0] != c) return false;
    value.remove_prefix(1);
    return true;
  };

  int year = 0, month = 0, day = 0;
  if (auto err = parseDateFields(in, kRFC3339, &value, &year, &month, &day)) return err;
  if (!skip('T')) return cannot("T", value);
  // "15"
  int hour = 0;
  if (std::string_view hold = value; !getnum(&value, false, &hour)) return cannot("15", hold);
  if (hour >= 24) return failed(": hour out of range");
  if (!skip(':')) return cannot(":", value);
  // "04"
  int min = 0;
  if (std::string_view hold = value; !getnum(&value, true, &min)) return cannot("04", hold);
  if (min >= 60) return failed(": minute out of range");
  if (!skip(':')) return cannot(":", value);
  // "05", with an optional fraction the layout does not name
  int sec = 0;
  if (std::string_view hold = value; !getnum(&value, true, &sec)) return cannot("05", hold);
  if (sec >= 60) return failed(": second out of range");
  int nsec = 0;
  if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigitAt(value, 1)) {
    size_t n = 2;
    while (isDigitAt(value, n)) ++n;
    const size_t used = n > 10 ? 10 : n;  // digits past the nanosecond are ignored
    for (size_t i = 1; i < used; ++i) nsec = nsec * 10 + (value[i] - '0');
    for (size_t i = used; i < 10; ++i) nsec *= 10;
    value.remove_prefix(n);
  }
  // "Z07:00"
  int offset = 0;
  if (!value.empty() && value[0] == 'Z') {
    value.remove_prefix(1);
  } else {
    const std::string_view hold = value;
    if (value.size() < 6 || value[3] != ':') return cannot("Z07:00", hold);
    const char sign = value[0];
    std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
    value.remove_prefix(6);
    int hr = 0, mn = 0;
    bool ok = getnum(&hh, true, &hr);
    if (ok) ok = getnum(&mm, true, &mn);
    // Offsets of 24 hours or 60 minutes do occur in the wild and are let through.
    if (mn > 60) return failed(": time zone offset minute out of range");
    if (hr > 24) return failed(": time zone offset hour out of range");
    if (!ok || (sign != '+' && sign != '-')) return cannot("Z07:00", hold);
    offset = (hr * 60 + mn) * 60;
    if (sign == '-') offset = -offset;
  }
  if (!value.empty()) return failed(": extra text: " + QuoteTime(value));
  if (day < 1 || day > daysIn(month, year)) return failed(": day out of range");
  return Time::Date(year, month, day, hour, min, sec, nsec, offset);
}

Time FixedClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

void FixedClock::Set(Time t) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = t;
}

void FixedClock::Advance(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = now_.Add(d);
}

errs::Result<Time> ParseDate(std::string_view in) {
  std::string_view value = in;
  int year = 0, month = 0, day = 0;
  if (auto err = parseDateFields(in, kDateOnly, &value, &year, &month, &day)) return err;
  if (!value.empty())
    return errs::New("parsing time " + detail::QuoteTime(in) + ": extra text: " + detail::QuoteTime(value));
  if (day < 1 || day > daysIn(month, year))
    return errs::New("parsing time " + detail::QuoteTime(in) + ": day out of range");
  return Time::Date(year, month, day, 0, 0, 0, 0);
}

}  // namespace vantor::timex
