#include "internal/googleapi/page_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::googleapi {
namespace {

TEST(Pagination, Guard) {
  PaginationGuard once = NewPaginationGuard();
  EXPECT_TRUE(once.Advance("  ").value());

  PaginationGuard repeat = NewPaginationGuard();
  EXPECT_FALSE(repeat.Advance("t1").value());
  auto again = repeat.Advance(" t1 ");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "pagination stopped: repeated page token after 2 pages");

  PaginationGuard long_walk = NewPaginationGuard();
  for (int i = 1; i < 1000; ++i) ASSERT_FALSE(long_walk.Advance("p" + std::to_string(i)).value()) << i;
  auto last = long_walk.Advance("p1000");
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().Message(), "pagination stopped after reaching the 1000-page limit");

  PaginationGuard ends = NewPaginationGuard();
  for (int i = 1; i < 1000; ++i) ASSERT_FALSE(ends.Advance("p" + std::to_string(i)).value());
  EXPECT_TRUE(ends.Advance("").value());
}

}  // namespace
}  // namespace vantor::googleapi
