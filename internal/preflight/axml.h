// Reader of the Android binary XML that APKs carry (a chunked little-endian encoding with a
// string pool), producing the element tree of manifest.h with typed attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"
#include "internal/preflight/manifest.h"

namespace vantor::preflight {

// Upper bound on the text the binary reader copies out of one document. Pool strings may
// overlap and be referenced any number of times, so a small hostile file could otherwise
// expand into gigabytes; real manifests stay orders of magnitude below this.
inline constexpr size_t kMaxAXMLTextBytes = size_t{64} << 20;

// The strings of one string-pool chunk. Strings are decoded from the chunk on each lookup
// (the chunk bytes must outlive the pool); the bytes decoded are charged to an optional
// shared budget.
class StringPool {
 public:
  StringPool() = default;
  StringPool(std::string_view chunk, uint32_t count, uint32_t strings_start, bool utf8)
      : chunk_(chunk), count_(count), strings_start_(strings_start), utf8_(utf8) {}

  uint32_t size() const { return count_; }
  bool utf8() const { return utf8_; }
  // String i; empty for 0xffffffff, an index at or beyond the count, or a string that does
  // not fit in the chunk.
  std::string at(uint32_t index) const;

  // Charges decoded bytes to *remaining; once a lookup would overdraw it, that lookup and
  // every later one gives empty text and exhausted() turns true.
  void set_budget(size_t* remaining) { remaining_ = remaining; }
  bool exhausted() const { return exhausted_; }

 private:
  std::string_view chunk_;
  uint32_t count_ = 0;
  uint32_t strings_start_ = 0;
  bool utf8_ = false;
  size_t* remaining_ = nullptr;
  mutable bool exhausted_ = false;
};

// The root element of a binary XML document, or a failure ("not binary AXML", "axml: ...").
errs::Result<Node> parseAXML(std::string_view data);

// The parts of the reader, each on one chunk (offsets relative to the chunk start).
errs::Result<StringPool> parseStringPool(std::string_view chunk);
std::string decodeUTF8String(std::string_view chunk, size_t pos);
std::string decodeUTF16String(std::string_view chunk, size_t pos);
errs::Result<Node> parseStartElement(std::string_view chunk, uint16_t header_size, const StringPool& strings);
void applyResValue(Attr& attr, uint8_t data_type, uint32_t data, const StringPool& strings);

}  // namespace vantor::preflight
