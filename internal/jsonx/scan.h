// The scan over the plain runs inside a JSON string, shared by the reader and the writer of
// this package (private to it: included by its .cc files only).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantor::jsonx::detail {

// What a byte inside a string is to a run: plain, a stop only when HTML characters are
// escaped, or always a stop (control characters, the quote, the backslash, and every byte
// from 0x80, which belongs to a multi-byte character to be checked).
enum RunClass : uint8_t { kRunPlain = 0, kRunHtml = 1, kRunStop = 2 };

constexpr std::array<uint8_t, 256> makeRunClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kRunStop;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kRunStop;
  t['"'] = kRunStop;
  t['\\'] = kRunStop;
  t['<'] = kRunHtml;
  t['>'] = kRunHtml;
  t['&'] = kRunHtml;
  return t;
}
inline constexpr std::array<uint8_t, 256> kRunClasses = makeRunClasses();

#ifndef __SSE2__
inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kByteHighs = 0x8080808080808080ULL;

// The high bit of each byte of w equal to c; exact up to the lowest such byte (a borrow can
// flag bytes above it, which is harmless as only the lowest flag is used).
inline uint64_t bytesEqual(uint64_t w, unsigned char c) {
  const uint64_t x = w ^ (kByteOnes * c);
  return (x - kByteOnes) & ~x & kByteHighs;
}
#endif

// The first byte in s[i, n) that ends a plain run (class kRunStop, or kRunHtml as well when
// html is set), or n.
inline size_t PlainRunEnd(const char* s, size_t i, size_t n, bool html) {
#ifdef __SSE2__
  if (n - i >= 16) {
    // Sixteen bytes at a time; the last sixteen of the text end the scan (they may overlap
    // bytes this scan already passed, which are plain, so the first stop is still the one).
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
    for (;;) {
      const size_t at = std::min(i, n - 16);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      // As signed bytes, those below 0x20 and those from 0x80 are less than 0x20.
      __m128i stops =
          _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (html) {
        stops = _mm_or_si128(
            stops, _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
      }
      if (const int mask = _mm_movemask_epi8(stops))
        return at + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
      if (at + 16 >= n) return n;
      i = at + 16;
    }
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time while they are inside the text.
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      // Bytes below 0x20 borrow into their high bit; bytes from 0x80 have it set.
      uint64_t stops = (((w - kByteOnes * 0x20) | w) & kByteHighs) | bytesEqual(w, '"') | bytesEqual(w, '\\');
      if (html) stops |= bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&');
      if (stops) return i + static_cast<size_t>(std::countr_zero(stops) >> 3);
    }
  }
#endif
  const uint8_t limit = html ? kRunHtml : kRunStop;
  while (i < n && kRunClasses[static_cast<unsigned char>(s[i])] < limit) ++i;
  return i;
}

}  // namespace vantor::jsonx::detail
