#include "internal/jsonx/skim.h"

#include <bit>
#include <cstdint>

#include "internal/jsonx/scan.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantor::jsonx {

size_t SkimString(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size();) {
    i = detail::PlainRunEnd(s.data(), i, s.size(), false);
    if (i >= s.size()) break;
    if (s[i] == '"') return i + 1;
    // An escape and the character it escapes, or a byte that only ends a plain run (a control
    // character, a byte of a multi-byte character).
    i += s[i] == '\\' ? 2 : 1;
  }
  return std::string_view::npos;
}

namespace {

// Where the text skimmed is, for the byte at a time walk of a container.
struct containerState {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;  // the byte before was a backslash inside a string
};

// Walks s[i, end) a byte at a time; the end of the container when it closes there, else npos.
size_t walkBytes(std::string_view s, size_t i, size_t end, containerState& st) {
  for (; i < end; ++i) {
    const char c = s[i];
    if (st.in_string) {
      if (st.escaped) {
        st.escaped = false;
      } else if (c == '\\') {
        st.escaped = true;
      } else if (c == '"') {
        st.in_string = false;
      }
    } else if (c == '"') {
      st.in_string = true;
    } else if (c == '{' || c == '[') {
      ++st.depth;
    } else if ((c == '}' || c == ']') && --st.depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the object or array that starts at pos, or npos. Sixteen bytes at a time where
// SSE2 is there: a block without backslashes has its strings told by the running parity of
// its quotes, and only the brackets outside them are looked at.
size_t skimContainer(std::string_view s, size_t pos) {
  containerState st;
  size_t i = pos;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), bit = _mm_set1_epi8(0x20);
  // '[' and ']' are '{' and '}' with the 0x20 bit clear: one compare covers each pair.
  const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (st.escaped || _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash))) {
      if (const size_t end = walkBytes(s, i, i + 16, st); end != std::string_view::npos) return end;
      continue;
    }
    const __m128i folded = _mm_or_si128(v, bit);
    const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, open)));
    const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, close)));
    // Bit k of inside: whether byte k lies in a string (its opening quote included).
    unsigned inside = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    if (st.in_string) inside = ~inside;
    inside &= 0xFFFF;
    st.in_string = (inside >> 15) & 1;
    for (unsigned brackets = (opens | closes) & ~inside; brackets; brackets &= brackets - 1) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(brackets));
      if (opens >> k & 1) {
        ++st.depth;
      } else if (--st.depth == 0) {
        return i + k + 1;
      }
    }
  }
#endif
  return walkBytes(s, i, s.size(), st);
}

}  // namespace

size_t SkimValue(std::string_view s, size_t pos) {
  if (pos >= s.size()) return std::string_view::npos;
  if (s[pos] == '"') return SkimString(s, pos);
  if (s[pos] != '{' && s[pos] != '[') {
    while (pos < s.size() && !isSkimBlank(s[pos]) && s[pos] != ',' && s[pos] != '}' && s[pos] != ']') ++pos;
    return pos;
  }
  return skimContainer(s, pos);
}

}  // namespace vantor::jsonx
