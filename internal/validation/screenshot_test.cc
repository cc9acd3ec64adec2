#include "internal/validation/screenshot.h"

#include <gtest/gtest.h>

namespace vantor::validation {
namespace {

TEST(ValidationScreenshot, Table) {
  struct Case {
    const char* device;
    int64_t width, height;
    const char* want_message;  // nullptr: passes
    const char* want_remediation;
  };
  const Case cases[] = {
      {"phone", 1080, 1920, nullptr, nullptr},
      {"phone", 640, 1280, nullptr, nullptr},  // exactly 1:2
      {"phone", 1280, 640, nullptr, nullptr},  // exactly 2:1
      {"phone", 320, 320, nullptr, nullptr},
      {"tv", 3840, 2160, nullptr, nullptr},
      {"tablet10", 320, 3840, nullptr, nullptr},  // no ratio rule outside phones
      {"phone", 1080, 2400, "Aspect ratio 0.45:1 for 1080x2400 is out of range for phone (must be between 1:2 and 2:1)",
       "Resize the screenshot so the aspect ratio is between 1:2 and 2:1"},
      {"phone", 2000, 999, "Aspect ratio 2.00:1 for 2000x999 is out of range for phone (must be between 1:2 and 2:1)",
       "Resize the screenshot so the aspect ratio is between 1:2 and 2:1"},
      {"phone", 300, 600, "Width 300px is out of range for phone (min: 320px, max: 3840px)",
       "Resize the screenshot width to be between 320px and 3840px"},
      {"tablet7", 4000, 2000, "Width 4000px is out of range for tablet7 (min: 320px, max: 3840px)",
       "Resize the screenshot width to be between 320px and 3840px"},
      {"phone", 4000, 400, "Width 4000px is out of range for phone (min: 320px, max: 3840px)",
       "Resize the screenshot width to be between 320px and 3840px"},  // width decides before the ratio
      {"wear", 384, 319, "Height 319px is out of range for wear (min: 320px, max: 3840px)",
       "Resize the screenshot height to be between 320px and 3840px"},
      {"phone", 1920, 3841, "Height 3841px is out of range for phone (min: 320px, max: 3840px)",
       "Resize the screenshot height to be between 320px and 3840px"},
      {"phone", 0, 100, "Invalid dimensions 0x100: width and height must be positive",
       "Use dimensions between 320px and 3840px"},
      {"tv", 500, -1, "Invalid dimensions 500x-1: width and height must be positive",
       "Use dimensions between 320px and 3840px"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    auto got = ValidateScreenshotDimensions(c.device, c.width, c.height);
    if (!c.want_message) {
      EXPECT_FALSE(got.has_value()) << got->Message;
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (CheckResult{"screenshot-" + std::string(c.device) + "-dimensions", "error", "", "screenshot",
                                 c.want_message, c.want_remediation}));
  }
}

}  // namespace
}  // namespace vantor::validation
