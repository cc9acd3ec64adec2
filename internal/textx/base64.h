// Base64 in the standard alphabet with "=" padding (RFC 4648, section 4), strict on
// decoding: padding is required, carriage returns
// and line feeds anywhere in the text are skipped, and a failure names the offset of the
// first offending byte.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::textx {

// A malformed input: "illegal base64 data at input byte N".
class Base64CorruptInputError : public errs::ErrorNode {
 public:
  explicit Base64CorruptInputError(int64_t offset) : offset_(offset) {}
  std::string Message() const override;
  int64_t offset() const { return offset_; }

 private:
  int64_t offset_;
};

// The padded standard encoding of the bytes.
std::string Base64Encode(std::string_view data);

// The unpadded encoding in the URL-safe alphabet (RFC 4648, section 5), as JWTs write it.
std::string Base64RawURLEncode(std::string_view data);

// The bytes of a padded standard encoding; a Base64CorruptInputError when the text is not one.
errs::Result<std::string> Base64Decode(std::string_view text);
// Base64Decode, asking stop (when set) after each MiB of text: its failure ends the decoding
// and is returned as it is.
errs::Result<std::string> Base64Decode(std::string_view text, const std::function<errs::Error()>& stop);

}  // namespace vantor::textx
