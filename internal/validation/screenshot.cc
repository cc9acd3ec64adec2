#include "internal/validation/screenshot.h"

#include <string>

#include "internal/textx/format.h"

namespace vantor::validation {

std::optional<CheckResult> ValidateScreenshotDimensions(std::string_view device, int64_t width, int64_t height) {
  auto result = [&](std::string message, std::string remediation) {
    return CheckResult{"screenshot-" + std::string(device) + "-dimensions",
                       std::string(kSeverityError),
                       std::string(),
                       "screenshot",
                       std::move(message),
                       std::move(remediation)};
  };
  auto in_range = [](int64_t side) { return side >= kScreenshotMinSide && side <= kScreenshotMaxSide; };

  if (width < 1 || height < 1) {
    return result(textx::Sprintf("Invalid dimensions %dx%d: width and height must be positive", width, height),
                  textx::Sprintf("Use dimensions between %dpx and %dpx", kScreenshotMinSide, kScreenshotMaxSide));
  }
  if (!in_range(width)) {
    return result(textx::Sprintf("Width %dpx is out of range for %s (min: %dpx, max: %dpx)", width, device,
                                 kScreenshotMinSide, kScreenshotMaxSide),
                  textx::Sprintf("Resize the screenshot width to be between %dpx and %dpx", kScreenshotMinSide,
                                 kScreenshotMaxSide));
  }
  if (!in_range(height)) {
    return result(textx::Sprintf("Height %dpx is out of range for %s (min: %dpx, max: %dpx)", height, device,
                                 kScreenshotMinSide, kScreenshotMaxSide),
                  textx::Sprintf("Resize the screenshot height to be between %dpx and %dpx", kScreenshotMinSide,
                                 kScreenshotMaxSide));
  }
  if (device == "phone") {
    double ratio = static_cast<double>(width) / static_cast<double>(height);
    if (ratio < 0.5 || ratio > 2.0) {
      return result(textx::Sprintf("Aspect ratio %.2f:1 for %dx%d is out of range for %s (must be between 1:2 and 2:1)",
                                   ratio, width, height, device),
                    "Resize the screenshot so the aspect ratio is between 1:2 and 2:1");
    }
  }
  return std::nullopt;
}

}  // namespace vantor::validation
