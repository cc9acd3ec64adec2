// Image headers: the width, height and format of a PNG or JPEG image, read from its first
// bytes without decoding any pixels. The format is recognised by content, whatever the file
// is called; the header is checked as strictly as a full decoder would check it (PNG chunk
// order and CRCs, JPEG segment structure and frame header), so a damaged header is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::preflight {

// A source of bytes that can be read and repositioned.
class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  // Reads up to n bytes into buf; 0 means the end of the data.
  virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
  // Moves to offset from whence (SEEK_SET, SEEK_CUR or SEEK_END); gives the new offset.
  virtual errs::Result<int64_t> Seek(int64_t offset, int whence) = 0;
};

// Reads a byte string it does not own, which outlives it (a temporary string is refused at
// compile time).
class StringReadSeeker : public ReadSeeker {
 public:
  explicit StringReadSeeker(std::string_view data) : data_(data) {}
  explicit StringReadSeeker(const char* data) : data_(data) {}
  explicit StringReadSeeker(std::string&&) = delete;
  errs::Result<size_t> Read(char* buf, size_t n) override;
  errs::Result<int64_t> Seek(int64_t offset, int whence) override;

 private:
  std::string_view data_;
  int64_t pos_ = 0;
};

// Reads an open file descriptor that it does not own; name is used in failure texts
// ("read <name>: ...", "seek <name>: ...").
class FdReadSeeker : public ReadSeeker {
 public:
  FdReadSeeker(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override;
  errs::Result<int64_t> Seek(int64_t offset, int whence) override;

 private:
  int fd_;
  std::string name_;
};

struct ImageConfig {
  int64_t width = 0;
  int64_t height = 0;
  std::string format;  // "png" or "jpeg"
};

// "image: unknown format": the content is neither PNG nor JPEG.
extern const errs::Error ErrImageFormat;

// Reads the image header from the source's current position. Failures: ErrImageFormat,
// "unexpected EOF" for a header cut short, "png: invalid format: ...", "png: unsupported
// feature: ...", "invalid JPEG format: ...", "unsupported JPEG feature: ...", or the source's
// own read failure.
errs::Result<ImageConfig> DecodeImageConfig(ReadSeeker& src);

}  // namespace vantor::preflight
