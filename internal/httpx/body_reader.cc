#include "internal/httpx/body_reader.h"

#include <algorithm>
#include <vector>

namespace vantor::httpx {

errs::Result<size_t> BodyReader::Read(char* buf, size_t n) {
  if (n == 0) return size_t{0};
  if (limit_ >= 0) {
    // One byte beyond the limit is asked for, so that a body of exactly limit bytes passes
    // and a longer one is found out without reading on.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), limit_ - count_ + 1));
  }
  auto got = body_.Read(buf, n);
  if (!got.ok()) return got.error();
  count_ += static_cast<int64_t>(*got);
  if (limit_ >= 0 && count_ > limit_) return errs::Make<BodyTooLargeError>(static_cast<size_t>(limit_));
  return *got;
}

errs::Result<int64_t> CopyBody(const ctx::Context& c, Body& body, iox::Writer& sink) {
  std::vector<char> buf(size_t{256} << 10);
  int64_t total = 0;
  for (;;) {
    auto n = body.Read(buf.data(), buf.size());
    if (!n) return c.Done() ? c.Err() : n.error();
    if (*n == 0) return total;
    if (auto err = sink.Write(std::string_view(buf.data(), *n))) return err;
    total += static_cast<int64_t>(*n);
  }
}

}  // namespace vantor::httpx
