// The text of a listing file (a title, a description, a video link, release notes) as people
// save them: editors on some systems put a UTF-8 byte-order mark at the head of the file, and
// some still save in a legacy single-byte encoding. Every reader of these files takes the text
// through here, so that a byte-order mark never becomes part of a title and a file in another
// encoding is named instead of being sent with replacement characters.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::validation {

// The bytes without a leading UTF-8 byte-order mark (EF BB BF); the rest as it is.
std::string_view DropByteOrderMark(std::string_view raw);

// The offset of the first byte of text that is zero or no part of a valid UTF-8 sequence;
// npos when every byte is part of a character other than U+0000.
size_t FirstNonTextByte(std::string_view text);

// The text of a file that must be UTF-8: DropByteOrderMark of it, or, when a byte is not part
// of a valid UTF-8 sequence, the failure "not valid UTF-8 (byte 0x%02x at offset %d); save the
// file as UTF-8" with the first such byte and its offset in raw. A zero byte is no part of a
// text: it is what UTF-16 (saved without its byte-order mark) leaves beside each Latin letter,
// and fails "not UTF-8 text (a zero byte at offset %d, as in UTF-16); save the file as UTF-8".
// Whichever comes first is named. Callers name the file.
errs::Result<std::string_view> DecodeListingText(std::string_view raw);

}  // namespace vantor::validation
