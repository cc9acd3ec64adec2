// Fuzz target of the image header reader. Besides memory safety it checks that the result
// does not depend on how the input is split into reads and that accepted headers have sane
// sizes. Listed in fuzz/targets: the build runs it over its seeds,
// fuzz/run_image_config_fuzzer.sh under libFuzzer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/preflight/image_config.h"

namespace {

using vantor::preflight::ReadSeeker;

// Hands out the input in reads of 1 to 7 bytes.
class TrickleReader : public ReadSeeker {
 public:
  explicit TrickleReader(std::string_view data) : data_(data) {}
  vantor::errs::Result<size_t> Read(char* buf, size_t n) override {
    size_t m = std::min({n, data_.size() - pos_, size_t{1} + pos_ % 7});
    for (size_t i = 0; i < m; ++i) buf[i] = data_[pos_ + i];
    pos_ += m;
    return m;
  }
  vantor::errs::Result<int64_t> Seek(int64_t offset, int) override {
    pos_ = static_cast<size_t>(offset);
    return offset;
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor::preflight;  // NOLINT(google-build-using-namespace)
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  StringReadSeeker whole(input);
  auto a = DecodeImageConfig(whole);
  TrickleReader trickle(input);
  auto b = DecodeImageConfig(trickle);
  check(a.ok() == b.ok(), "same outcome whatever the read sizes");
  if (a.ok()) {
    check(a->width == b->width && a->height == b->height && a->format == b->format, "same header");
    check(a->format == "png" || a->format == "jpeg", "known format");
    check(a->width >= 0 && a->height >= 0 && a->width <= 0x7fffffff && a->height <= 0x7fffffff, "sizes in range");
    if (a->format == "png") check(a->width > 0 && a->height > 0, "png sizes positive");
  } else {
    check(a.error().Message() == b.error().Message(), "same failure text");
  }
  return 0;
}
