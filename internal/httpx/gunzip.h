// Decoding of gzip-compressed answers as they are read.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::httpx {

// A gzip stream (one member or several one after the other) decoded piece by piece: each
// Inflate produces only as much as fits the caller's buffer, so a small compressed answer can
// never expand in memory ahead of the reader. Each member's header and trailer are read here,
// its deflate data by zlib's raw inflate, and the CRC-32 of what it produced by libdeflate.
// Failures: "gzip: invalid header" (not a gzip member, an unknown method or flags),
// "gzip: invalid checksum" (the trailer's CRC-32 or length differs), "flate: corrupt input
// (<zlib's reason>)" (bad deflate data, or a header whose own CRC differs) and
// "gzip: cannot decode the answer" (no progress possible).
class Gunzip {
 public:
  Gunzip() = default;
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  ~Gunzip();

  // Decodes from in (advanced past what was used) into out (n > 0 bytes of room); returns the
  // bytes written. A call ends at the end of a member: the next member starts at the next call.
  errs::Result<size_t> Inflate(std::string_view& in, char* out, size_t n);

  // The input ended inside a member (a stream cut short).
  bool Truncated() const { return in_member_; }

 private:
  // Where the next input byte belongs.
  enum class Stage : uint8_t {
    kFixed,      // the ten bytes every header has
    kExtraLen,   // the two bytes of the extra field's length
    kExtra,      // the extra field
    kName,       // the file name, up to its zero byte
    kComment,    // the comment, up to its zero byte
    kHeaderCRC,  // the header's own CRC-16
    kData,       // deflate data
    kTrailer,    // CRC-32 and length of the member's data
  };

  // Reads header bytes from in; an error text of zlib's wording when the header is refused.
  const char* readHeader(std::string_view& in);
  // Reads trailer bytes from in; an error text when a check fails.
  const char* readTrailer(std::string_view& in);
  // Advances past the header bytes it read, counting them in the header's CRC.
  void takeHeader(std::string_view& in, size_t k);
  // Moves bytes of in to held_ until it holds upto of them (counted in the header's CRC when
  // header is set); whether it does.
  bool hold(std::string_view& in, size_t upto, bool header);
  void startMember();

  z_stream zs_{};
  bool ready_ = false;
  bool in_member_ = false;
  Stage stage_ = Stage::kFixed;
  uint8_t flags_ = 0;
  unsigned char held_[10] = {};  // the fixed header, the extra length, the CRC-16 or the trailer
  size_t held_len_ = 0;
  size_t extra_left_ = 0;
  uint32_t header_crc_ = 0;  // of the header bytes so far
  uint32_t crc_ = 0;         // of the member's data so far
  uint32_t size_ = 0;        // the member's data length, modulo 2^32
};

}  // namespace vantor::httpx
