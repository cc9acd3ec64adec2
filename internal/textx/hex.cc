#include "internal/textx/hex.h"

namespace vantor::textx {

std::string EncodeHex(const void* data, size_t n, bool upper) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) AppendHexByte(out, bytes[i], upper);
  return out;
}

}  // namespace vantor::textx
