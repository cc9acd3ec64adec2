// Fixed-width integers read from bytes stored little-endian, as archive and stream formats
// store them, whatever the machine's own order.
#pragma once

#include <cstdint>

namespace vantor::iox {

inline uint16_t LoadLE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadLE32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t LoadLE64(const unsigned char* p) { return LoadLE32(p) | uint64_t{LoadLE32(p + 4)} << 32; }

}  // namespace vantor::iox
