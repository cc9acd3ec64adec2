#include "internal/runctx/context.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantor::runctx {
namespace {

using namespace std::chrono_literals;

TEST(RunContextSleep, AControlledClockSkipsAheadAndTheWallClockWaitsUntilTheContextEnds) {
  auto clock = std::make_shared<timex::FixedClock>(timex::Time::FromUnix(1000));
  auto [c, cancel] = ctx::WithCancel(ContextWithClock(ctx::Context::Background(), clock));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Sleep(c, 30s));
  EXPECT_FALSE(Sleep(c, 5s));
  EXPECT_EQ(Now(c), timex::Time::FromUnix(1035));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // The wall clock really waits, and the context's end cuts the wait short.
  auto [wall, stop] = ctx::WithTimeout(ctx::Context::Background(), 50ms);
  EXPECT_EQ(Sleep(wall, 1h).Message(), "context deadline exceeded");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  stop();

  // An ended context fails at once, without moving the clock.
  cancel();
  EXPECT_EQ(Sleep(c, 5s).Message(), "context canceled");
  EXPECT_EQ(Now(c), timex::Time::FromUnix(1035));
}

}  // namespace
}  // namespace vantor::runctx
