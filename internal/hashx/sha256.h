// SHA-256 (FIPS 180-4). Streaming: Update any number of times, then Sum. Bulk data (bundles,
// uploads, downloads, images) is hashed by libcrypto, loaded on first use (library.h); short
// texts, and every stream where the library cannot be loaded, by rounds of our own, which run
// on the SHA extensions of x86-64 processors that have them.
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

// kSize 32, Digest, Reset, Update, Sum and HexSum (64 digits): see Hash.
class SHA256 : public detail::Hash<detail::SHA256Rounds, detail::Algorithm::SHA256> {};

// The digest of data, and the same as 64 lower-case hexadecimal digits.
inline SHA256::Digest Sum256(std::string_view data) { return SHA256::Of(data); }
inline std::string Sum256Hex(std::string_view data) { return SHA256::HexOf(data); }

// Our own rounds are the portable ones even where the processor's SHA extensions serve.
// Process-wide; for tests.
void ForcePortableSHA256ForTesting(bool force);

}  // namespace vantor::hashx
