// The dimension rule for store screenshots, judged from the width and height of an image.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/validation/check_result.h"

namespace vantor::validation {

inline constexpr int64_t kScreenshotMinSide = 320;
inline constexpr int64_t kScreenshotMaxSide = 3840;

// Checks the pixel dimensions of a screenshot for a device type ("phone", "tablet7",
// "tablet10", "tv", "wear", "chromebook"...): both sides positive and within 320 to 3840, and
// for "phone" an aspect ratio between 1:2 and 2:1. The first failing check gives an error
// "screenshot-<device>-dimensions" with field "screenshot"; nullopt when all pass.
std::optional<CheckResult> ValidateScreenshotDimensions(std::string_view device, int64_t width, int64_t height);

}  // namespace vantor::validation
