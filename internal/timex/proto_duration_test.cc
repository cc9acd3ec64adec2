#include "internal/timex/proto_duration.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::timex {
namespace {

TEST(ProtoDuration, ParsesTheJSONForm) {
  struct Case {
    const char* in;
    int64_t seconds;
    int32_t nanos;
  } cases[] = {
      {"604800s", 604800, 0},
      {"1.5s", 1, 500000000},
      {"0.5s", 0, 500000000},
      {"0s", 0, 0},
      {"1.000000001s", 1, 1},
      {"-5s", -5, 0},
      {"-0.25s", 0, -250000000},
      {"315576000000.999999999s", 315576000000, 999999999},
      {"-315576000000s", -315576000000, 0},
  };
  for (const Case& tc : cases) {
    auto d = ParseProtoDuration(tc.in);
    ASSERT_TRUE(d.has_value()) << tc.in;
    EXPECT_EQ(d->Seconds, tc.seconds) << tc.in;
    EXPECT_EQ(d->Nanos, tc.nanos) << tc.in;
  }
}

TEST(ProtoDuration, RefusesEverythingElse) {
  for (const char* in :
       {"",     "s",    "7d",  "604800", "1.0000000001s", "1.s",  ".5s", "+5s",           "05s",
        "00s",  "1e3s", " 1s", "1s ",    "1,5s",          "--1s", "-s",  "315576000001s", "99999999999999999999s",
        "1.5S", "1m"}) {
    EXPECT_FALSE(ParseProtoDuration(in).has_value()) << in;
  }
  // A fraction far past nine digits is refused without overflowing the nanoseconds.
  EXPECT_FALSE(ParseProtoDuration("1.99999999999999999999s").has_value());
}

TEST(ProtoDuration, PositiveMeansAboveZero) {
  EXPECT_TRUE(ParseProtoDuration("0.000000001s")->Positive());
  EXPECT_TRUE(ParseProtoDuration("1s")->Positive());
  EXPECT_FALSE(ParseProtoDuration("0s")->Positive());
  EXPECT_FALSE(ParseProtoDuration("0.0s")->Positive());
  EXPECT_FALSE(ParseProtoDuration("-0.5s")->Positive());
  EXPECT_FALSE(ParseProtoDuration("-5s")->Positive());
}

}  // namespace
}  // namespace vantor::timex
