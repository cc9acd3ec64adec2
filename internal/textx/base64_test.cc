#include "internal/textx/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::textx {
namespace {

TEST(Base64, EncodeAndRoundTrip) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"\xff\xfe", "//4="},
               {"hello", "aGVsbG8="}};
  for (const Case& tc : cases) {
    EXPECT_EQ(Base64Encode(tc.in), tc.want) << tc.in;
    auto back = Base64Decode(tc.want);
    ASSERT_TRUE(back.ok()) << tc.want;
    EXPECT_EQ(*back, tc.in);
  }
}

TEST(Base64, RawURLEncodingHasNoPaddingAndTheURLAlphabet) {
  EXPECT_EQ(Base64RawURLEncode(""), "");
  EXPECT_EQ(Base64RawURLEncode("f"), "Zg");
  EXPECT_EQ(Base64RawURLEncode("fo"), "Zm8");
  EXPECT_EQ(Base64RawURLEncode("foo"), "Zm9v");
  EXPECT_EQ(Base64RawURLEncode("\xfb\xff\xfe"), "-__-");
}

// Offsets count the input bytes before the bad one, skipped line breaks included.
TEST(Base64, DecodeLineBreaksAndFailures) {
  struct Case {
    std::string in;
    std::string want;  // the bytes, or the failure's message
    bool ok;
  } cases[] = {
      {"aGVs\nbG8=", "hello", true},
      {"\r\naGVs\r\nbG8=\r\n", "hello", true},
      {"aGVsbA=\n=", "hell", true},
      {"!!!", "illegal base64 data at input byte 0", false},
      {"aGVsbG8", "illegal base64 data at input byte 4", false},    // padding missing
      {"aG\nVsbG8", "illegal base64 data at input byte 5", false},  // the same, after a line feed
      {"aGVsb", "illegal base64 data at input byte 4", false},      // a lone symbol
      {"aGVsbG8=x", "illegal base64 data at input byte 8", false},  // data after the padding
      {"aGVsbA=", "illegal base64 data at input byte 7", false},    // one "=" of two
      {"aGVsbA=x", "illegal base64 data at input byte 6", false},
      {"a===", "illegal base64 data at input byte 1", false},
      {"=", "illegal base64 data at input byte 0", false},
      {"aGVs bG8=", "illegal base64 data at input byte 4", false},  // blanks are not skipped
      {"aGVs-G8=", "illegal base64 data at input byte 4", false},   // the URL alphabet is not this one
  };
  for (const Case& tc : cases) {
    auto got = Base64Decode(tc.in);
    if (tc.ok) {
      ASSERT_TRUE(got.ok()) << tc.in << ": " << got.error().Message();
      EXPECT_EQ(*got, tc.want);
    } else {
      ASSERT_FALSE(got.ok()) << tc.in;
      EXPECT_EQ(got.error().Message(), tc.want) << tc.in;
      EXPECT_NE(errs::As<Base64CorruptInputError>(got.error()), nullptr);
    }
  }
}

}  // namespace
}  // namespace vantor::textx
