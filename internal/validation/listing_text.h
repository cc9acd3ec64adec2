// The text of a listing file (a title, a description, a video link, release notes) as people
// save them: editors on some systems put a UTF-8 byte-order mark at the head of the file, and
// some still save in a legacy single-byte encoding. Every reader of these files takes the text
// through here, so that a byte-order mark never becomes part of a title and a file in another
// encoding is named instead of being sent with replacement characters.
#pragma once

#include <cstddef>
#include <string>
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

// Why text cannot go out as the user's text: nothing when FirstNonTextByte finds no byte;
// else "not valid UTF-8 (byte 0x%02x at offset %d)" or "not UTF-8 text (a zero byte at offset
// %d)", the offset counted from base. What a user typed (a flag's value) is held to this as
// it is, with no byte-order mark dropped.
errs::Error CheckUserText(std::string_view text, size_t base = 0);

// The text of a JSON document the user gave or wrote (a flag value, a file, standard input,
// the configuration file, a workflow file), ready for the decoder: a leading UTF-8 byte-order
// mark is dropped (the decoder would take it for a stray character), and text in another
// encoding is refused before anything is decoded (the decoder would replace each of its bytes
// by U+FFFD). Failures name source (a path, or what names the input):
// "%s: UTF-16 text (not UTF-8); save it as UTF-8" for a UTF-16 byte-order mark or the zero
// byte beside the first character that UTF-16 leaves, else CheckUserText's failure with the
// offset in the bytes as given and "; save it as UTF-8" after it. A typed value (a flag's text
// itself) is named without the advice to save it; an empty source names nothing (the caller
// does).
errs::Result<std::string> UserJSONText(std::string data, std::string_view source, bool typed = false);

}  // namespace vantor::validation
