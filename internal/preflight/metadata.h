// Store-listing checks of a local listings directory (<dir>/<locale>/title.txt, changelogs/,
// images/ with the listing graphics and the screenshot folders) and the screenshot rules on
// their own, which the release pipeline applies to every screenshot before uploading it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/preflight/image_config.h"
#include "internal/preflight/report.h"

namespace vantor::preflight {

// Screenshot rules.
inline constexpr int kMinPhoneScreenshots = 2;
inline constexpr int kMaxScreenshotsPerKind = 8;
inline constexpr int64_t kMaxScreenshotBytes = int64_t{8} << 20;

// Checks one screenshot read from source, whose length (size) the caller knows: file size,
// format (PNG or JPEG), side lengths and aspect ratio. Every finding is an error whose entry
// is path as given; messages name the locale and the path's last element. The source is
// moved back to its start before returning (unless that failed at the very beginning).
std::vector<Finding> ValidateScreenshotReader(std::string_view locale, std::string_view path, ReadSeeker& source,
                                              int64_t size);

// The name ends with .png, .jpg or .jpeg in any case.
bool isImageFile(std::string_view name);

// The findings of the metadata scanner for the listings directory dir. Everything below dir
// is read through a confined root: symbolic links and names climbing out are refused. Each
// locale is read only while stop goes on: once it has ended, the findings stop short (the
// scan that asked gives no report then).
std::vector<Finding> scanListingsDir(const ctx::Context& stop, std::string_view dir);

}  // namespace vantor::preflight
