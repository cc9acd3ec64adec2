#include "internal/textx/base64.h"

#include <array>

namespace vantor::textx {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> decodeMap() {
  std::array<uint8_t, 256> m{};
  for (auto& v : m) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) m[static_cast<uint8_t>(kAlphabet[i])] = i;
  return m;
}
constexpr std::array<uint8_t, 256> kDecodeMap = decodeMap();

bool isNewline(char c) { return c == '\n' || c == '\r'; }

errs::Error corrupt(size_t offset) { return errs::Make<Base64CorruptInputError>(static_cast<int64_t>(offset)); }

// Decodes one quantum of up to four symbols starting at *si, skipping line breaks, and
// appends its bytes to out. Sets *done at the end of the input or after padding. The
// offset of a failure counts the input bytes before the bad one, line breaks included.
errs::Error decodeQuantum(std::string_view src, size_t* si, std::string* out, bool* done) {
  std::array<uint8_t, 4> buf{};
  size_t len = 4;
  size_t& i = *si;
  for (int j = 0; j < 4; ++j) {
    if (i == src.size()) {
      if (j == 0) {
        *done = true;
        return {};
      }
      // A lone symbol, or a quantum that ends without its padding.
      return corrupt(i - static_cast<size_t>(j));
    }
    const char in = src[i++];
    const uint8_t v = kDecodeMap[static_cast<uint8_t>(in)];
    if (v != kInvalid) {
      buf[j] = v;
      continue;
    }
    if (isNewline(in)) {
      --j;
      continue;
    }
    if (in != kPad) return corrupt(i - 1);
    // Padding: only after two or three symbols.
    if (j < 2) return corrupt(i - 1);
    if (j == 2) {
      // "==" is expected; the first "=" is read already.
      while (i < src.size() && isNewline(src[i])) ++i;
      if (i == src.size()) return corrupt(src.size());
      if (src[i] != kPad) return corrupt(i - 1);
      ++i;
    }
    while (i < src.size() && isNewline(src[i])) ++i;
    if (i < src.size()) return corrupt(i);  // data after the padding
    len = static_cast<size_t>(j);
    *done = true;
    break;
  }
  const uint32_t val = (uint32_t{buf[0]} << 18) | (uint32_t{buf[1]} << 12) | (uint32_t{buf[2]} << 6) | buf[3];
  out->push_back(static_cast<char>(val >> 16));
  if (len >= 3) out->push_back(static_cast<char>(val >> 8));
  if (len == 4) out->push_back(static_cast<char>(val));
  return {};
}

}  // namespace

std::string Base64CorruptInputError::Message() const {
  return "illegal base64 data at input byte " + std::to_string(offset_);
}

namespace {

// The encoding of the bytes in the given 64-letter alphabet, padded with "=" or not.
std::string encode(std::string_view data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{static_cast<uint8_t>(data[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(data[i + 1])} << 8) | static_cast<uint8_t>(data[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (const size_t rest = data.size() - i; rest > 0) {
    uint32_t v = uint32_t{static_cast<uint8_t>(data[i])} << 16;
    if (rest == 2) v |= uint32_t{static_cast<uint8_t>(data[i + 1])} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) {
      out += alphabet[(v >> 6) & 63];
    } else if (pad) {
      out += kPad;
    }
    if (pad) out += kPad;
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) { return encode(data, kAlphabet, true); }

std::string Base64RawURLEncode(std::string_view data) {
  static constexpr char kURLAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  return encode(data, kURLAlphabet, false);
}

errs::Result<std::string> Base64Decode(std::string_view text) { return Base64Decode(text, {}); }

errs::Result<std::string> Base64Decode(std::string_view text, const std::function<errs::Error()>& stop) {
  constexpr size_t kStopEvery = size_t{1} << 20;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  size_t si = 0;
  size_t asked = 0;
  bool done = false;
  while (!done && si <= text.size()) {
    if (auto err = decodeQuantum(text, &si, &out, &done)) return err;
    if (stop && si - asked >= kStopEvery) {
      asked = si;
      if (auto err = stop()) return err;
    }
  }
  return out;
}

}  // namespace vantor::textx
