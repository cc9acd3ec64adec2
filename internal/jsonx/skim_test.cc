#include "internal/jsonx/skim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vantor::jsonx {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(JsonxSkimTest, ValueEnds) {
  const std::string long_text(40, 'a');
  struct Case {
    std::string in;
    size_t want;
  };
  const Case cases[] = {
      {R"("abc" x)", 5},
      {R"("a\"b")", 6},
      {R"("a\\")", 5},
      {R"("abc)", npos},
      {R"("abc\)", npos},
      {"12, 3", 2},
      {"true}", 4},
      {R"({"a":[1,{"b":"}]"}]} tail)", 20},
      {R"([[],{}])", 7},
      {R"({"a":[)", npos},
      // Runs longer than one block, with the quote, the escape and the bracket at and across
      // block edges.
      {"\"" + long_text + "\"", 42},
      {"\"" + std::string(14, 'a') + "\\\"" + long_text + "\"", 58},
      {"\"" + std::string(15, 'a') + "\\\\\"", 19},
      {"[\"" + long_text + "]\"," + std::string(20, ' ') + "{\"k\":\"\xC3\xA9" + long_text + "\"}]", 116},
      {"{" + std::string(30, ' ') + "}", 32},
  };
  for (const Case& tc : cases) EXPECT_EQ(SkimValue(tc.in, 0), tc.want) << tc.in;
}

// The end of the value at pos one byte at a time: what the block scan must agree with.
size_t referenceEnd(std::string_view s, size_t pos) {
  auto stringEnd = [&](size_t p) {
    for (++p; p < s.size(); ++p) {
      if (s[p] == '\\') {
        ++p;
      } else if (s[p] == '"') {
        return p + 1;
      }
    }
    return npos;
  };
  if (s[pos] == '"') return stringEnd(pos);
  int depth = 0;
  while (pos < s.size()) {
    if (s[pos] == '"') {
      pos = stringEnd(pos);
      if (pos == npos) return npos;
      continue;
    }
    if (s[pos] == '{' || s[pos] == '[') ++depth;
    if ((s[pos] == '}' || s[pos] == ']') && --depth == 0) return pos + 1;
    ++pos;
  }
  return npos;
}

TEST(JsonxSkimTest, BlockScanAgreesWithAByteScan) {
  std::mt19937 rng(7);
  const std::string alphabet = "\"\\{}[]ab ,:\xC3\xA9\x7B\x5B";
  for (int round = 0; round < 20000; ++round) {
    std::string s(1 + rng() % 70, 'x');
    for (char& ch : s) ch = rng() % 3 ? 'a' : alphabet[rng() % alphabet.size()];
    s[0] = "\"{["[rng() % 3];
    ASSERT_EQ(SkimValue(s, 0), referenceEnd(s, 0)) << s;
  }
}

TEST(JsonxSkimTest, LastMember) {
  std::string_view v;
  ASSERT_TRUE(SkimLastMember(R"({"a":1,"b":{"a":2},"a":"x"})", "a", &v));
  EXPECT_EQ(v, R"("x")");
  EXPECT_FALSE(SkimLastMember(R"({"b":1})", "a", &v));
  EXPECT_FALSE(SkimLastMember(R"({"\u0061":1})", "a", &v));  // a key with escapes is not followed
  EXPECT_FALSE(SkimLastMember(R"({"a":1,"a")", "a", &v));
  EXPECT_FALSE(SkimLastMember("[]", "a", &v));
}

}  // namespace
}  // namespace vantor::jsonx
