#include "internal/cli/vitals/dates.h"

#include <gtest/gtest.h>

#include "internal/jsonx/encode.h"

namespace vantor::cli::vitals {
namespace {

// The grammar both message styles share: strict YYYY-MM-DD, real days, blanks trimmed.
TEST(VitalsDates, OneGrammarForBothMessageStyles) {
  struct Case {
    const char* value;
    bool valid;
  };
  const Case cases[] = {
      {"2025-01-31", true},   {" 2024-02-29\t", true}, {"2025-02-29", false}, {"2025-13-01", false},
      {"2025-1-05", false},   {"25-01-05", false},     {"2025/01/05", false}, {"2025-01-05T00:00:00Z", false},
      {"2025-01-05x", false}, {"+2025-01-05", false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(!validateISO8601Date(tc.value), tc.valid) << tc.value;
    auto parsed = parseDateFlag("--to", tc.value);
    EXPECT_EQ(parsed.ok(), tc.valid) << tc.value;
    if (!tc.valid) {
      EXPECT_EQ(parsed.error().Message(), "invalid --to date \"" + std::string(tc.value) + "\": expected YYYY-MM-DD");
    }
  }
  EXPECT_EQ(validateISO8601Date(" 2025-1-5 ").Message(), R"(invalid date format: "2025-1-5" (expected YYYY-MM-DD))");
  auto blank = parseDateFlag("--from", "  ");
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(blank->has_value());
}

TEST(VitalsDates, TimelineEndsTheDayAfterTo) {
  auto def = buildDailyTimelineSpec("2025-01-31", "2025-01-31");
  ASSERT_TRUE(def.ok()) << def.error().Message();
  EXPECT_EQ(jsonx::Marshal(*def), R"({"aggregationPeriod":"DAILY","endTime":{"day":1,"month":2,"year":2025},)"
                                  R"("startTime":{"day":31,"month":1,"year":2025}})");
  auto none = buildDailyTimelineSpec("", " ");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  // The --from failure comes first.
  EXPECT_EQ(buildDailyTimelineSpec("x", "y").error().Message(), R"(invalid --from date "x": expected YYYY-MM-DD)");
}

}  // namespace
}  // namespace vantor::cli::vitals
