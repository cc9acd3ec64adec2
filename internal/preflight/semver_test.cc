#include "internal/preflight/semver.h"

#include <gtest/gtest.h>

namespace vantor::preflight {
namespace {

TEST(SemverTest, Validity) {
  for (const char* v : {"v8", "v8.0", "v8.0.0", "v0.0.0", "v10.20.30", "v8.0.0-rc01", "v1.0.0-alpha.1", "v1.0.0-0.3.7",
                        "v1.0.0-x-y", "v1.0.0+build.5", "v1.0.0-rc.1+exp.sha.5114f85", "v99999999999999999999.0.0"}) {
    EXPECT_TRUE(semverValid(v)) << v;
  }
  for (const char* v :
       {"",        "v",           "8.0.0",      "vv8.0.0",  "V8.0.0",   "v08.0.0", "v8.00.0",   "v8.0.0.0",
        "v8.",     "v8..0",       "v8-rc1",     "v8.0-rc1", "v8+build", "v8.0.0-", "v8.0.0-01", "v8.0.0-a..b",
        "v8.0.0+", "v8.0.0+a..b", "v8.0.0-a_b", "v 8.0.0",  "v8.0.0 ",  "v-1.0.0"}) {
    EXPECT_FALSE(semverValid(v)) << v;
  }
}

TEST(SemverTest, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v8", "v8.0.0", 0},
      {"v8.0", "v8.0.0", 0},
      {"v7.1.1", "v8.0.0", -1},
      {"v10.0.0", "v8.0.0", 1},  // by value, not by text
      {"v8.0.10", "v8.0.9", 1},
      {"v8.1", "v8.0.99", 1},
      {"v8.0.0-rc01", "v8.0.0", -1},
      {"v8.0.0+build", "v8.0.0", 0},
      {"v8.0.0-rc01+b", "v8.0.0-rc01+c", 0},
      {"v1.0.0-alpha", "v1.0.0-alpha.1", -1},
      {"v1.0.0-alpha.1", "v1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"v1.0.0-beta.2", "v1.0.0-beta.11", -1},
      {"v1.0.0-beta.11", "v1.0.0-rc.1", -1},
      {"v1.0.0-Beta", "v1.0.0-beta", -1},  // byte order
      {"v100000000000000000000.0.0", "v99999999999999999999.0.0", 1},
      {"bogus", "v0.0.0", -1},
      {"bogus", "other", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(semverCompare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(semverCompare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vantor::preflight
