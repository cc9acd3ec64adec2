#include "internal/validation/listing_text.h"

#include <cstdint>
#include <cstring>

#include "internal/textx/utf8.h"

namespace vantor::validation {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

std::string_view DropByteOrderMark(std::string_view raw) {
  if (raw.starts_with(kByteOrderMark)) raw.remove_prefix(kByteOrderMark.size());
  return raw;
}

size_t FirstNonTextByte(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  for (size_t i = 0; i < text.size();) {
    // Eight ASCII characters other than zero at a time: the bulk of most texts, and all of a
    // large base64 payload, goes by without a character decoded.
    for (uint64_t w; i + 8 <= text.size(); i += 8) {
      std::memcpy(&w, text.data() + i, 8);
      if ((w & kHighs) != 0 || ((w - kOnes) & ~w & kHighs) != 0) break;
    }
    if (i >= text.size()) break;
    if (text[i] == '\0') return i;
    const textx::DecodedRune d = textx::DecodeRune(text.substr(i));
    if (d.invalid) return i;
    i += d.size;
  }
  return std::string_view::npos;
}

errs::Result<std::string_view> DecodeListingText(std::string_view raw) {
  const std::string_view text = DropByteOrderMark(raw);
  const size_t head = raw.size() - text.size();
  const size_t at = FirstNonTextByte(text);
  if (at == std::string_view::npos) return text;
  if (text[at] == '\0') {
    return errs::Errorf("not UTF-8 text (a zero byte at offset %d, as in UTF-16); save the file as UTF-8", head + at);
  }
  return errs::Errorf("not valid UTF-8 (byte 0x%02x at offset %d); save the file as UTF-8",
                      static_cast<unsigned>(static_cast<unsigned char>(text[at])), head + at);
}

errs::Error CheckUserText(std::string_view text, size_t base) {
  const size_t at = FirstNonTextByte(text);
  if (at == std::string_view::npos) return {};
  if (text[at] == '\0') return errs::Errorf("not UTF-8 text (a zero byte at offset %d)", base + at);
  return errs::Errorf("not valid UTF-8 (byte 0x%02x at offset %d)",
                      static_cast<unsigned>(static_cast<unsigned char>(text[at])), base + at);
}

errs::Result<std::string> UserJSONText(std::string data, std::string_view source, bool typed) {
  const std::string_view advice = typed ? "" : "; save it as UTF-8";
  const std::string named = source.empty() ? std::string() : std::string(source) + ": ";
  // JSON text begins with an ASCII character, which UTF-16 writes beside a zero byte; a
  // zero byte is never part of JSON text in UTF-8.
  const bool utf16_mark = data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF");
  const bool utf16_zero = data.size() >= 2 && ((data[0] == '\0') != (data[1] == '\0'));
  if (utf16_mark || utf16_zero) return errs::Errorf("%sUTF-16 text (not UTF-8)%s", named, advice);
  const std::string_view text = DropByteOrderMark(data);
  const size_t head = data.size() - text.size();
  if (auto err = CheckUserText(text, head)) return errs::New(named + err.Message() + std::string(advice));
  data.erase(0, head);
  return data;
}

}  // namespace vantor::validation
