#include "internal/validation/listing_text.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/validation/listing_graphics.h"

namespace vantor::validation {
namespace {

TEST(ListingTextTest, DropsAByteOrderMarkAndNamesTheFirstByteThatIsNotUTF8) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string raw;
    std::string text;  // empty when refused
    std::string err;
  } cases[] = {
      {"My App\n", "My App\n", ""},
      {bom + "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", ""},  // Hebrew after a mark
      {bom, "", ""},
      {bom + bom + "x", bom + "x", ""},  // only the leading mark is not text
      {"x" + bom, "x" + bom, ""},
      // Latin-1 "Café": the e-acute is one byte.
      {"Caf\xE9 au lait", "", "not valid UTF-8 (byte 0xe9 at offset 3); save the file as UTF-8"},
      // The offset counts in the file, byte-order mark included.
      {bom + "Caf\xE9", "", "not valid UTF-8 (byte 0xe9 at offset 6); save the file as UTF-8"},
      {"\xC3", "", "not valid UTF-8 (byte 0xc3 at offset 0); save the file as UTF-8"},          // cut short
      {"\xED\xA0\x80", "", "not valid UTF-8 (byte 0xed at offset 0); save the file as UTF-8"},  // a surrogate
      // "My App" as a Windows editor saves "Unicode": UTF-16 with its mark, and without it (a
      // zero byte beside each letter, which is valid UTF-8 byte by byte) in either byte order.
      {std::string("\xFF\xFEM\0y\0 \0A\0p\0p\0", 14), "",
       "not valid UTF-8 (byte 0xff at offset 0); save the file as UTF-8"},
      {std::string("M\0y\0 \0A\0p\0p\0", 12), "",
       "not UTF-8 text (a zero byte at offset 1, as in UTF-16); save the file as UTF-8"},
      {std::string("\0M\0y", 4), "", "not UTF-8 text (a zero byte at offset 0, as in UTF-16); save the file as UTF-8"},
      {bom + std::string("x\0", 2), "",
       "not UTF-8 text (a zero byte at offset 4, as in UTF-16); save the file as UTF-8"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.raw);
    auto text = DecodeListingText(tc.raw);
    if (tc.err.empty()) {
      ASSERT_TRUE(text.ok()) << text.error().Message();
      EXPECT_EQ(*text, tc.text);
      EXPECT_EQ(DropByteOrderMark(tc.raw), tc.text);
    } else {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().Message(), tc.err);
    }
  }
  EXPECT_EQ(DropByteOrderMark(bom + "Caf\xE9"), "Caf\xE9") << "the lenient form keeps other bytes";
}

// Every graphic goes by its type and any letter case of a PNG or JPEG extension; Play takes
// all but the icon as JPEG too.
TEST(ListingGraphicsTest, JPEGNamesForAllButTheIcon) {
  struct Case {
    const char* name;
    const char* type;
    bool taken;  // Play takes the graphic in that format
  } cases[] = {
      {"featureGraphic.png", "featureGraphic", true},
      {"featureGraphic.jpeg", "featureGraphic", true},
      {"featureGraphic.JPG", "featureGraphic", true},
      {"featureGraphic.Png", "featureGraphic", true},
      {"promoGraphic.jpg", "promoGraphic", true},
      {"tvBanner.JPEG", "tvBanner", true},
      {"icon.png", "icon", true},
      {"icon.PNG", "icon", true},
      {"icon.jpg", "icon", false},
      {"icon.JPEG", "icon", false},
      {"featureGraphic.webp", "", false},
      {"featuregraphic.png", "", false},
      {"featureGraphic", "", false},
      {"featureGraphic.png.txt", "", false},
      {"featureGraphic_meta.json", "", false},
      {"featureGraphic2.png", "", false},
      {"phoneScreenshots", "", false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(ListingGraphicType(tc.name), tc.type) << tc.name;
    EXPECT_EQ(ListingGraphicFormatTaken(tc.name), tc.taken) << tc.name;
  }
}

}  // namespace
}  // namespace vantor::validation
