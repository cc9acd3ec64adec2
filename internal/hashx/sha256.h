// SHA-256 (FIPS 180-4) of our own: the program hashes bundles and downloads without loading
// a cryptographic library. Streaming: Update any number of times, then Sum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::hashx {

class SHA256 {
 public:
  static constexpr size_t kSize = 32;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kSize>;

  SHA256() { Reset(); }

  void Reset();
  void Update(const void* data, size_t n);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest of everything written so far; the state is left as it is, so writing may go on.
  Digest Sum() const;
  // Sum as 64 lower-case hexadecimal digits.
  std::string HexSum() const;

 private:
  void finish(Digest& out);

  uint32_t h_[8];
  uint8_t buf_[kBlockSize];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes written
};

// The digest of data, and the same as 64 lower-case hexadecimal digits.
SHA256::Digest Sum256(std::string_view data);
std::string Sum256Hex(std::string_view data);

}  // namespace vantor::hashx
