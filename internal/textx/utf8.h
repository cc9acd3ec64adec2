// UTF-8 decoding and encoding (an invalid sequence decodes as one byte, U+FFFD).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::textx {

struct DecodedRune {
  uint32_t rune;  // U+FFFD for an invalid sequence
  size_t size;    // bytes consumed; 1 for an invalid sequence, 0 for empty input
  bool invalid;
};

DecodedRune DecodeRune(std::string_view s);
void AppendRune(std::string& out, uint32_t r);
size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// Control characters: C0 (below U+0020), DEL (U+007F) and C1 (U+0080 to U+009F). Printed, they
// move the cursor, break the line or start a terminal sequence.
constexpr bool IsControl(uint32_t r) { return r < 0x20 || (r >= 0x7f && r <= 0x9f); }
// Printable characters, approximated without full category tables: control, format,
// private-use, surrogate and separator code points other than U+0020 are not printable.
bool IsPrint(uint32_t r);
// Unicode white space (tab, newline, vertical tab, form feed, carriage return, space, U+0085,
// U+00A0, U+1680 and the Unicode space, line and paragraph separators).
bool IsSpaceRune(uint32_t r);

}  // namespace vantor::textx
