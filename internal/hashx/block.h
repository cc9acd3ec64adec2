// What SHA-1 and SHA-256 share (FIPS 180-4): bytes fed in whole 64-byte blocks to the
// digest's rounds, a partial block kept between writes, the final padding of 0x80, zeros and
// the message length in bits, and the state words written big-endian as the digest; and the
// choice between those rounds of our own and libcrypto's (library.h). A digest supplies only
// its rounds:
//
//   struct Rounds {
//     static constexpr size_t kWords = 8;            // state words, the digest's size / 4
//     static constexpr uint32_t kInit[kWords] = {...};
//     static void Compress(uint32_t* state, const uint8_t* blocks, size_t n);
//   };
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/hashx/library.h"
#include "internal/textx/hex.h"

namespace vantor::hashx::detail {

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A streaming digest on our own rounds: Update any number of times, then Sum.
template <class Rounds>
class BlockHash {
 public:
  static constexpr size_t kSize = Rounds::kWords * 4;
  static constexpr size_t kBlockSize = 64;
  using Digest = std::array<uint8_t, kSize>;

  BlockHash() { Reset(); }

  void Reset() {
    std::copy(std::begin(Rounds::kInit), std::end(Rounds::kInit), h_);
    buffered_ = 0;
    length_ = 0;
  }

  void Update(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += n;
    if (buffered_ > 0) {
      size_t take = std::min(n, kBlockSize - buffered_);
      std::memcpy(buf_ + buffered_, p, take);
      buffered_ += take;
      p += take;
      n -= take;
      if (buffered_ < kBlockSize) return;
      Rounds::Compress(h_, buf_, 1);
      buffered_ = 0;
    }
    if (size_t whole = n / kBlockSize; whole > 0) {
      Rounds::Compress(h_, p, whole);
      p += whole * kBlockSize;
      n -= whole * kBlockSize;
    }
    if (n > 0) {
      std::memcpy(buf_, p, n);
      buffered_ = n;
    }
  }
  void Update(std::string_view data) { Update(data.data(), data.size()); }

  // The digest of everything written so far; the state is left as it is, so writing may go on.
  Digest Sum() const {
    BlockHash copy = *this;
    const uint64_t bits = length_ * 8;
    uint8_t pad[kBlockSize * 2] = {0x80};
    size_t pad_len = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    copy.Update(pad, pad_len + 8);
    Digest out{};
    for (size_t i = 0; i < Rounds::kWords; ++i) {
      for (size_t j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(copy.h_[i] >> (24 - 8 * j));
    }
    return out;
  }
  // Sum as lower-case hexadecimal digits.
  std::string HexSum() const {
    Digest d = Sum();
    return textx::EncodeHex(d.data(), d.size());
  }

  // The digest of data, as bytes and as lower-case hexadecimal digits.
  static Digest Of(std::string_view data) {
    BlockHash h;
    h.Update(data);
    return h.Sum();
  }
  static std::string HexOf(std::string_view data) {
    BlockHash h;
    h.Update(data);
    return h.HexSum();
  }

 private:
  uint32_t h_[Rounds::kWords];
  uint8_t buf_[kBlockSize];
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes written
};

// A streaming digest: Update any number of times, then Sum. A stream is held as it comes until
// it passes BulkThreshold() bytes, then hashed by libcrypto (LibraryDigest), or by our own
// rounds where the library cannot be loaded; a shorter one is hashed by our own rounds when
// its digest is asked for. Both give the same digest.
template <class Rounds, Algorithm kAlgorithm>
class Hash {
 public:
  using Own = BlockHash<Rounds>;
  static constexpr size_t kSize = Own::kSize;
  using Digest = typename Own::Digest;

  Hash() { start(); }

  void Reset() {
    own_.Reset();
    library_ = LibraryDigest();
    held_ = std::string();
    bulk_ = false;
    start();
  }

  void Update(const void* data, size_t n) {
    if (!bulk_) {
      if (held_.size() + n <= BulkThreshold()) {
        held_.append(static_cast<const char*>(data), n);
        return;
      }
      toBulk();
    }
    if (library_.IsOpen()) {
      library_.Update(data, n);
    } else {
      own_.Update(data, n);
    }
  }
  void Update(std::string_view data) { Update(data.data(), data.size()); }

  // The digest of everything written so far; the state is left as it is, so writing may go on.
  Digest Sum() const {
    if (!bulk_) return Own::Of(held_);
    if (!library_.IsOpen()) return own_.Sum();
    Digest out{};
    library_.Final(out.data(), out.size());
    return out;
  }
  // Sum as lower-case hexadecimal digits.
  std::string HexSum() const {
    Digest d = Sum();
    return textx::EncodeHex(d.data(), d.size());
  }

  // Whether the stream went to libcrypto; for tests.
  bool InLibrary() const { return library_.IsOpen(); }

  // The digest of data, as bytes and as lower-case hexadecimal digits.
  static Digest Of(std::string_view data) {
    if (const size_t threshold = BulkThreshold(); threshold > 0 && data.size() <= threshold) return Own::Of(data);
    Hash h;
    h.Update(data);
    return h.Sum();
  }
  static std::string HexOf(std::string_view data) {
    Digest d = Of(data);
    return textx::EncodeHex(d.data(), d.size());
  }

 private:
  // Under Engine::Library a stream goes to the library from its start.
  void start() {
    if (BulkThreshold() == 0) toBulk();
  }
  // The stream goes on in bulk: what it held is handed to the library, or to our own rounds.
  void toBulk() {
    bulk_ = true;
    if (library_.Open(kAlgorithm)) {
      library_.Update(held_.data(), held_.size());
    } else {
      own_.Update(held_);
    }
    held_ = std::string();
  }

  Own own_;                // the stream in bulk, where the library cannot be loaded
  LibraryDigest library_;  // the stream in bulk; open once it went to the library
  std::string held_;       // the stream until it goes on in bulk
  bool bulk_ = false;
};

}  // namespace vantor::hashx::detail
