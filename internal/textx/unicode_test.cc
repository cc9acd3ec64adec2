#include "internal/textx/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantor::textx {
namespace {

TEST(TextxUnicode, LettersDigitsAndLowerCase) {
  struct Case {
    uint32_t r;
    bool letter, digit;
    uint32_t lower;
  };
  const Case cases[] = {
      {'A', true, false, 'a'},        {'z', true, false, 'z'},         {'7', false, true, '7'},
      {'_', false, false, '_'},       {' ', false, false, ' '},        {0x00C9, true, false, 0x00E9},  // É
      {0x0130, true, false, 'i'},     {0x0100, true, false, 0x0101},   {0x0101, true, false, 0x0101},
      {0x01C5, true, false, 0x01C6},  {0x0394, true, false, 0x03B4},   {0x0416, true, false, 0x0436},   // Δ, Ж
      {0x212A, true, false, 'k'},     {0x10400, true, false, 0x10428}, {0x4E2D, true, false, 0x4E2D},   // 中
      {0x0663, false, true, 0x0663},  {0xFF11, false, true, 0xFF11},   {0x00B2, false, false, 0x00B2},  // ٣ １ ²
      {0x2014, false, false, 0x2014}, {0x0301, false, false, 0x0301},  {0x10FFFF, false, false, 0x10FFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLetterRune(c.r), c.letter) << std::hex << c.r;
    EXPECT_EQ(IsDigitRune(c.r), c.digit) << std::hex << c.r;
    EXPECT_EQ(ToLowerRune(c.r), c.lower) << std::hex << c.r;
  }
}

}  // namespace
}  // namespace vantor::textx
