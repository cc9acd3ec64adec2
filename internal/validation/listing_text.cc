#include "internal/validation/listing_text.h"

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
  for (size_t i = 0; i < text.size();) {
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

}  // namespace vantor::validation
