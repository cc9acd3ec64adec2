// Hexadecimal digits: the one table of them, for the encoders of bytes and the escapes that
// write a byte or a code point in hexadecimal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::textx {

// The digit of the low four bits of v, lower-case ("0123456789abcdef") or upper-case.
constexpr char HexDigit(unsigned v, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[v & 0xF];
}

// Appends the two digits of the byte b, the high one first.
inline void AppendHexByte(std::string& out, unsigned char b, bool upper = false) {
  out += HexDigit(b >> 4, upper);
  out += HexDigit(b, upper);
}

// The two digits of each of the n bytes at data ({0x01, 0xff} gives "01ff").
std::string EncodeHex(const void* data, size_t n, bool upper = false);
inline std::string EncodeHex(std::string_view data, bool upper = false) {
  return EncodeHex(data.data(), data.size(), upper);
}

}  // namespace vantor::textx
