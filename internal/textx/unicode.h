// Unicode character classes and simple case mapping, from tables generated out of the
// Unicode character database (scripts/gen-unicode-tables.py), so the program links no
// Unicode library: letters, digits and simple lower-case mapping.
#pragma once

#include <cstdint>

namespace vantor::textx {

// A letter: general category Lu, Ll, Lt, Lm or Lo.
bool IsLetterRune(uint32_t r);
// A decimal digit: general category Nd (not only 0-9).
bool IsDigitRune(uint32_t r);
// The simple lower-case mapping (one code point to one); r itself when it has none.
uint32_t ToLowerRune(uint32_t r);

}  // namespace vantor::textx
