#include "internal/httpx/gunzip.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "internal/iox/byteorder.h"

namespace vantor::httpx {

namespace {

// Header flags.
constexpr uint8_t kHeaderCRC = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xe0;

}  // namespace

Gunzip::~Gunzip() {
  if (ready_) inflateEnd(&zs_);
}

void Gunzip::takeHeader(std::string_view& in, size_t k) {
  header_crc_ = static_cast<uint32_t>(libdeflate_crc32(header_crc_, in.data(), k));
  in.remove_prefix(k);
}

bool Gunzip::hold(std::string_view& in, size_t upto, bool header) {
  const size_t k = std::min(upto - held_len_, in.size());
  std::memcpy(held_ + held_len_, in.data(), k);
  if (header) {
    takeHeader(in, k);
  } else {
    in.remove_prefix(k);
  }
  held_len_ += k;
  return held_len_ >= upto;
}

void Gunzip::startMember() {
  stage_ = Stage::kFixed;
  held_len_ = 0;
  header_crc_ = 0;
  crc_ = 0;
  size_ = 0;
}

// The header is checked where each of its fields is complete: the magic bytes once both are
// there, the method and flags once both are there, the header's CRC-16 once it is there.
const char* Gunzip::readHeader(std::string_view& in) {
  while (!in.empty()) {
    switch (stage_) {
      case Stage::kFixed: {
        const bool whole = hold(in, sizeof held_, true);
        if (held_len_ >= 2 && (held_[0] != 0x1f || held_[1] != 0x8b)) return "incorrect header check";
        if (held_len_ >= 4 && held_[2] != Z_DEFLATED) return "unknown compression method";
        if (held_len_ >= 4 && (held_[3] & kReserved)) return "unknown header flags set";
        if (!whole) return nullptr;
        flags_ = held_[3];
        held_len_ = 0;
        stage_ = Stage::kExtraLen;
        break;
      }
      case Stage::kExtraLen: {
        if (!(flags_ & kExtra)) {
          stage_ = Stage::kName;
          break;
        }
        if (!hold(in, 2, true)) return nullptr;
        extra_left_ = iox::LoadLE16(held_);
        held_len_ = 0;
        stage_ = Stage::kExtra;
        break;
      }
      case Stage::kExtra: {
        const size_t k = std::min(extra_left_, in.size());
        takeHeader(in, k);
        extra_left_ -= k;
        if (extra_left_ > 0) return nullptr;
        stage_ = Stage::kName;
        break;
      }
      case Stage::kName:
      case Stage::kComment: {
        const bool name = stage_ == Stage::kName;
        if (flags_ & (name ? kName : kComment)) {
          const void* zero = std::memchr(in.data(), 0, in.size());
          if (!zero) {
            takeHeader(in, in.size());
            return nullptr;
          }
          takeHeader(in, static_cast<size_t>(static_cast<const char*>(zero) - in.data()) + 1);
        }
        stage_ = name ? Stage::kComment : Stage::kHeaderCRC;
        break;
      }
      case Stage::kHeaderCRC: {
        if (flags_ & kHeaderCRC) {
          if (!hold(in, 2, false)) return nullptr;
          if (iox::LoadLE16(held_) != (header_crc_ & 0xffff)) return "header crc mismatch";
        }
        held_len_ = 0;
        stage_ = Stage::kData;
        return nullptr;
      }
      case Stage::kData:
      case Stage::kTrailer: return nullptr;
    }
  }
  return nullptr;
}

// The CRC-32 is checked once its four bytes are there, the length once its four are.
const char* Gunzip::readTrailer(std::string_view& in) {
  while (!in.empty() && held_len_ < 8) {
    hold(in, held_len_ < 4 ? 4 : 8, false);
    if (held_len_ == 4 && iox::LoadLE32(held_) != crc_) return "incorrect data check";
    if (held_len_ == 8 && iox::LoadLE32(held_ + 4) != size_) return "incorrect length check";
  }
  return nullptr;
}

errs::Result<size_t> Gunzip::Inflate(std::string_view& in, char* out, size_t n) {
  if (!ready_) {
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return errs::New("gzip: cannot start decoding");
    ready_ = true;
    startMember();
  }
  const size_t had_in = in.size();
  size_t produced = 0;
  const char* why = nullptr;
  bool ended = false;  // the member's trailer was read whole
  bool stuck = false;  // zlib failed other than on the data
  while (!in.empty() && !ended && !why && !stuck) {
    if (stage_ < Stage::kData) {
      why = readHeader(in);
      continue;
    }
    if (stage_ == Stage::kTrailer) {
      why = readTrailer(in);
      ended = !why && held_len_ == 8;
      continue;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
    zs_.next_out = reinterpret_cast<Bytef*>(out + produced);
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(n - produced, UINT_MAX));
    const uInt room = zs_.avail_out, had = zs_.avail_in;
    const int ret = inflate(&zs_, Z_NO_FLUSH);
    const size_t made = room - zs_.avail_out;
    in.remove_prefix(had - zs_.avail_in);
    if (made > 0) crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, out + produced, made));
    size_ += static_cast<uint32_t>(made);
    produced += made;
    if (ret == Z_STREAM_END) {
      stage_ = Stage::kTrailer;
      held_len_ = 0;
    } else if (ret == Z_DATA_ERROR) {
      why = zs_.msg ? zs_.msg : "";
    } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
      stuck = true;
    } else {
      break;  // the input is used up or the room is full
    }
  }
  const size_t used = had_in - in.size();
  if (used > 0 || produced > 0) in_member_ = true;
  if (ended) {
    // Another member may follow: concatenated members are one stream.
    in_member_ = false;
    inflateReset(&zs_);
    startMember();
    return produced;
  }
  if (why) {
    const std::string_view w = why;
    if (w == "incorrect data check" || w == "incorrect length check") return errs::New("gzip: invalid checksum");
    if (!in_member_ || w == "incorrect header check" || w == "unknown compression method" ||
        w == "unknown header flags set") {
      return errs::New("gzip: invalid header");
    }
    return errs::New("flate: corrupt input (" + std::string(w) + ")");
  }
  // No progress with input and room for output: nothing more would change that.
  if (stuck || (used == 0 && produced == 0)) return errs::New("gzip: cannot decode the answer");
  return produced;
}

}  // namespace vantor::httpx
