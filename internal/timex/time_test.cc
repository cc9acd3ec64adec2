#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "internal/timex/time.h"

namespace vantor::timex {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TimexTime, FormatsRFC3339) {
  struct Case {
    Time t;
    const char* want;
    const char* want_nano;
  };
  const Case cases[] = {
      {Time::Date(2008, 9, 17, 20, 4, 26, 0), "2008-09-17T20:04:26Z", "2008-09-17T20:04:26Z"},
      {Time::Date(1994, 9, 17, 20, 4, 26, 0, -18000), "1994-09-17T20:04:26-05:00", "1994-09-17T20:04:26-05:00"},
      {Time::Date(2000, 12, 26, 1, 15, 6, 0, 15600), "2000-12-26T01:15:06+04:20", "2000-12-26T01:15:06+04:20"},
      {Time::FromUnix(0, 1233810057012345600).In(-8 * 3600), "2009-02-04T21:00:57-08:00",
       "2009-02-04T21:00:57.0123456-08:00"},
      {Time::FromUnix(0, 1), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000001Z"},
      {Time::FromUnixMilli(-1), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {Time(), "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {Time::Date(9999, 12, 31, 23, 59, 59, 999999999), "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999999999Z"},
      // Date normalises: month 13 and second 60 carry over.
      {Time::Date(2023, 13, 1, 23, 59, 60, 0), "2024-01-02T00:00:00Z", "2024-01-02T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.FormatRFC3339(), c.want);
    EXPECT_EQ(c.t.FormatRFC3339Nano(), c.want_nano);
  }
  EXPECT_TRUE(Time().IsZero());
}

TEST(TimexTime, ParsesRFC3339) {
  struct Case {
    const char* in;
    const char* want_nano;  // formatted back at the parsed offset
    int64_t unix_sec;
  };
  const Case cases[] = {
      {"2010-02-04T21:00:57-08:00", "2010-02-04T21:00:57-08:00", 1265346057},
      {"2010-02-04T21:00:57.012345678-08:00", "2010-02-04T21:00:57.012345678-08:00", 1265346057},
      {"2010-02-04T21:00:57.012-08:00", "2010-02-04T21:00:57.012-08:00", 1265346057},
      {"2010-02-05T05:00:57Z", "2010-02-05T05:00:57Z", 1265346057},
      {"2010-02-05T05:00:57+00:00", "2010-02-05T05:00:57Z", 1265346057},
      // More digits than nanoseconds are read and dropped; ',' also starts a fraction.
      {"2010-02-05T05:00:57.0123456789Z", "2010-02-05T05:00:57.012345678Z", 1265346057},
      {"2010-02-05T05:00:57,5Z", "2010-02-05T05:00:57.5Z", 1265346057},
      // The general layout reads a one-digit hour and offsets up to 24:60.
      {"2010-02-05T5:00:57Z", "2010-02-05T05:00:57Z", 1265346057},
      {"2010-02-06T05:00:57+24:00", "2010-02-06T05:00:57+24:00", 1265346057},
      {"2012-02-29T00:00:00Z", "2012-02-29T00:00:00Z", 1330473600},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", -62167219200},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.want_nano);
    EXPECT_EQ(t->Unix(), c.unix_sec) << c.in;
  }
}

TEST(TimexTime, ParseErrorsCarryGoTexts) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"x", R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"20a6-01-02T15:04:05Z",
       R"(parsing time "20a6-01-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "20a6-01-02T15:04:05Z" as "2006")"},
      {"2006/01/02", R"(parsing time "2006/01/02" as "2006-01-02T15:04:05Z07:00": cannot parse "/01/02" as "-")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-02T15:04:05Z" as "01")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 15:04:05Z" as "T")"},
      {"2006-01-02T15:04_abc",
       R"(parsing time "2006-01-02T15:04_abc" as "2006-01-02T15:04:05Z07:00": cannot parse "_abc" as ":")"},
      {"2006-01-02T15:04:05_abc",
       R"(parsing time "2006-01-02T15:04:05_abc" as "2006-01-02T15:04:05Z07:00": cannot parse "_abc" as "Z07:00")"},
      {"2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05+0700",
       R"(parsing time "2006-01-02T15:04:05+0700" as "2006-01-02T15:04:05Z07:00": cannot parse "+0700" as "Z07:00")"},
      {"2006-01-02T15:04:05*07:00",
       R"(parsing time "2006-01-02T15:04:05*07:00" as "2006-01-02T15:04:05Z07:00": cannot parse "*07:00" as "Z07:00")"},
      {"0000-01-01T00:00:.0+00:00",
       R"(parsing time "0000-01-01T00:00:.0+00:00" as "2006-01-02T15:04:05Z07:00": cannot parse ".0+00:00" as "05")"},
      {"2006-01-02T15:04:05Z07:00", R"(parsing time "2006-01-02T15:04:05Z07:00": extra text: "07:00")"},
      {"2006-01-02T15:04:05Z_abc", R"(parsing time "2006-01-02T15:04:05Z_abc": extra text: "_abc")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2006-01-02T24:04:05Z", R"(parsing time "2006-01-02T24:04:05Z": hour out of range)"},
      {"2006-01-02T15:60:05Z", R"(parsing time "2006-01-02T15:60:05Z": minute out of range)"},
      {"2010-02-04T21:00:67.012345678-08:00",
       R"(parsing time "2010-02-04T21:00:67.012345678-08:00": second out of range)"},
      {"2006-01-02T15:04:05+25:00", R"(parsing time "2006-01-02T15:04:05+25:00": time zone offset hour out of range)"},
      {"2006-01-02T15:04:05+01:61",
       R"(parsing time "2006-01-02T15:04:05+01:61": time zone offset minute out of range)"},
      {"2010-02-30T00:00:00Z", R"(parsing time "2010-02-30T00:00:00Z": day out of range)"},
      {"2011-02-29T00:00:00Z", R"(parsing time "2011-02-29T00:00:00Z": day out of range)"},
      {"2006-01-00T15:04:05Z", R"(parsing time "2006-01-00T15:04:05Z": day out of range)"},
      {"2006-01-02T15:04:05\xC2\xB5",
       R"(parsing time "2006-01-02T15:04:05\xc2\xb5" as "2006-01-02T15:04:05Z07:00": cannot parse "\xc2\xb5" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(TimexTime, ParsesAndFormatsDates) {
  auto t = ParseDate("2024-02-29");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->FormatRFC3339(), "2024-02-29T00:00:00Z");
  EXPECT_EQ(t->FormatDate(), "2024-02-29");
  EXPECT_EQ(t->Add(std::chrono::hours(24)).FormatDate(), "2024-03-01");
  EXPECT_EQ(Time::Date(2026, 8, 17, 23, 30, 0, 0, -3600).FormatDate(), "2026-08-17");

  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"2026-8-17", R"(parsing time "2026-8-17" as "2006-01-02": cannot parse "8-17" as "01")"},
      {"2026-08-7", R"(parsing time "2026-08-7" as "2006-01-02": cannot parse "7" as "02")"},
      {"2026/08/17", R"(parsing time "2026/08/17" as "2006-01-02": cannot parse "/08/17" as "-")"},
      {"2026-08-17T00:00:00Z", R"(parsing time "2026-08-17T00:00:00Z": extra text: "T00:00:00Z")"},
      {" 2026-08-17", R"(parsing time " 2026-08-17" as "2006-01-02": cannot parse " 2026-08-17" as "2006")"},
      {"2026-13-01", R"(parsing time "2026-13-01": month out of range)"},
      {"2025-02-29", R"(parsing time "2025-02-29": day out of range)"},
  };
  for (const auto& c : cases) {
    auto d = ParseDate(c.in);
    ASSERT_FALSE(d.ok()) << c.in;
    EXPECT_EQ(d.error().Message(), c.want);
  }
}

TEST(TimexTime, ArithmeticAndConversions) {
  const Time t = Time::FromUnix(1700000000, 123456789);
  EXPECT_EQ(t.Unix(), 1700000000);
  EXPECT_EQ(t.UnixMilli(), 1700000000123);
  EXPECT_EQ(t.UnixNano(), 1700000000123456789);
  EXPECT_EQ(Time::FromUnix(0, -1).UnixNano(), -1);
  EXPECT_EQ(Time::FromUnix(0, -1).Unix(), -1);

  const Time later = t.Add(hours(1) + nanoseconds(900000000));
  EXPECT_EQ(later.Sub(t), hours(1) + nanoseconds(900000000));
  EXPECT_EQ(t.Sub(later), -(hours(1) + nanoseconds(900000000)));
  EXPECT_EQ(t.Add(nanoseconds(-123456790)).UnixNano(), 1699999999999999999);
  EXPECT_TRUE(t.Before(later));
  EXPECT_TRUE(later.After(t));
  EXPECT_TRUE(t < later);
  // Comparisons look at the instant, not the offset.
  EXPECT_EQ(t, t.In(3600));
  EXPECT_EQ(t.In(3600).Hour(), (t.Hour() + 1) % 24);
  // Sub saturates at the largest Duration.
  EXPECT_EQ(Time::Date(9999, 1, 1, 0, 0, 0, 0).Sub(Time()), Duration::max());
  EXPECT_EQ(Time().Sub(Time::Date(9999, 1, 1, 0, 0, 0, 0)), Duration::min());

  const Time d = Time::Date(2024, 2, 29, 13, 14, 15, 16, -3600);
  EXPECT_EQ(d.Year(), 2024);
  EXPECT_EQ(d.Month(), 2);
  EXPECT_EQ(d.Day(), 29);
  EXPECT_EQ(d.Hour(), 13);
  EXPECT_EQ(d.Minute(), 14);
  EXPECT_EQ(d.Second(), 15);
  EXPECT_EQ(d.Nanosecond(), 16);
  EXPECT_EQ(d.UTC().Hour(), 14);
  EXPECT_EQ(d.UTC().FormatRFC3339(), "2024-02-29T14:14:15Z");

  const auto tp = t.ToTimePoint();
  EXPECT_EQ(std::chrono::duration_cast<nanoseconds>(tp.time_since_epoch()).count(), 1700000000123456789);
  EXPECT_EQ(Time::FromTimePoint(tp), t);
  EXPECT_EQ(Time().ToTimePoint(), std::chrono::system_clock::time_point::min());
  const Time now = Time::Now();
  EXPECT_EQ(now.Offset(), 0);
  EXPECT_LT((Time::FromTimePoint(std::chrono::system_clock::now()).Sub(now)), seconds(5));
}

TEST(TimexClock, FixedClockIsSettableAndAdvances) {
  FixedClock clock(Time::Date(2024, 1, 1, 0, 0, 0, 0));
  const Clock& c = clock;
  EXPECT_EQ(c.Now().FormatRFC3339(), "2024-01-01T00:00:00Z");
  clock.Advance(milliseconds(1500));
  EXPECT_EQ(c.Now().FormatRFC3339Nano(), "2024-01-01T00:00:01.5Z");
  clock.Set(Time::FromUnix(0));
  EXPECT_EQ(c.Now().Unix(), 0);
  SystemClock sys;
  EXPECT_GT(sys.Now().Unix(), 1600000000);
}

TEST(SaturatingAdd, HoldsAtTheEnds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(SaturatingAdd(1, 2), 3);
  EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(SaturatingAdd(kMin, -1), kMin);
  EXPECT_EQ(SaturatingAdd(kMax, kMin), -1);
  using Steady = std::chrono::steady_clock;
  const Steady::time_point now = Steady::now();
  EXPECT_EQ(SaturatingAdd(now, Steady::duration::max()), Steady::time_point::max());
  EXPECT_EQ(SaturatingAdd(now, Steady::duration(5)), now + Steady::duration(5));
}

}  // namespace
}  // namespace vantor::timex
