// Device screenshot capture: the screen a device shows, taken over adb, checked as a PNG of
// dimensions Google Play accepts for the screenshot type, stored atomically in a local
// screenshots directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::androidtools {

// The most that a capture may bring: 50 MiB.
inline constexpr int64_t kMaxScreenshotBytes = 52428800;

// Collects a capture in memory up to a limit. A write that does not fit in what is left
// writes nothing and fails with "screenshot exceeds %d bytes" (the limit), so the tool's
// output stops being read; output of exactly the limit is accepted.
class limitedWriter : public iox::Writer {
 public:
  explicit limitedWriter(int64_t limit = kMaxScreenshotBytes) : limit_(limit), remaining_(limit) {}
  errs::Error Write(std::string_view data) override;
  const std::string& bytes() const { return buf_; }

 private:
  int64_t limit_;
  int64_t remaining_;
  std::string buf_;
};

struct screenshotOptions {
  std::string Serial{};
  std::string Locale{};
  std::string Type{};
  std::string Name{};
  std::string OutputDir{};
  std::string Layout{};
};

struct screenshotResult {
  std::string Mode{};  // "planned" or "captured"
  std::string Serial{};
  std::string Locale{};
  std::string ImageType{};
  std::string Path{};  // absolute
  int64_t Width = 0;   // the four below are left out when empty
  int64_t Height = 0;
  int64_t SizeBytes = 0;
  std::string SHA256{};
  std::string Executable{};  // absolute path of adb
};

jsonx::Value ToJSON(const screenshotResult& r);

errs::Result<screenshotResult> captureScreenshot(const ctx::Context& c, const screenshotOptions& o);

}  // namespace vantor::cli::androidtools
