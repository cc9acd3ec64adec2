#include "internal/hashx/random.h"

#include <gtest/gtest.h>

namespace vantor::hashx {
namespace {

TEST(RandomHexTest, FreshLowerCaseDigits) {
  auto a = RandomHex(16), b = RandomHex(16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
  EXPECT_NE(*a, *b);
  auto none = RandomHex(0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

}  // namespace
}  // namespace vantor::hashx
