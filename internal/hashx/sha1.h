// SHA-1 (FIPS 180-4), in the streaming shape of SHA-256 (block.h). Play reports some listing
// images by their SHA-1 only; comparing local files with them needs the same digest. Not for
// anything that must resist collisions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/hashx/block.h"

namespace vantor::hashx {

namespace detail {
struct SHA1Rounds {
  static constexpr size_t kWords = 5;
  static constexpr uint32_t kInit[kWords] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  static void Compress(uint32_t* state, const uint8_t* blocks, size_t n);
};
}  // namespace detail

// kSize 20, Digest, Reset, Update, Sum and HexSum (40 digits): see Hash.
class SHA1 : public detail::Hash<detail::SHA1Rounds, detail::Algorithm::SHA1> {};

// The digest of data, and the same as 40 lower-case hexadecimal digits.
inline SHA1::Digest Sum1(std::string_view data) { return SHA1::Of(data); }
inline std::string Sum1Hex(std::string_view data) { return SHA1::HexOf(data); }

}  // namespace vantor::hashx
