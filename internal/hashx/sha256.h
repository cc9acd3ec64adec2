// SHA-256 (FIPS 180-4) of our own: the program hashes bundles and downloads without loading
// a cryptographic library. Streaming: Update any number of times, then Sum. On x86-64
// processors with the SHA extensions the rounds run on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/hashx/block.h"

namespace vantor::hashx {

namespace detail {
struct SHA256Rounds {
  static constexpr size_t kWords = 8;
  static constexpr uint32_t kInit[kWords] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static void Compress(uint32_t* state, const uint8_t* blocks, size_t n);
};
}  // namespace detail

// kSize 32, Digest, Reset, Update, Sum and HexSum (64 digits): see BlockHash.
class SHA256 : public detail::BlockHash<detail::SHA256Rounds> {};

// The digest of data, and the same as 64 lower-case hexadecimal digits.
inline SHA256::Digest Sum256(std::string_view data) { return SHA256::Of(data); }
inline std::string Sum256Hex(std::string_view data) { return SHA256::HexOf(data); }

// Uses the portable rounds even where the processor's SHA extensions serve. Process-wide; for
// tests.
void ForcePortableSHA256ForTesting(bool force);

}  // namespace vantor::hashx
