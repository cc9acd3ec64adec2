#include "internal/jsonx/parse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/jsonx/encode.h"

namespace vantor::jsonx {
namespace {

TEST(JsonxParseTest, SyntaxErrorsAsGo) {
  struct Case {
    std::string in;
    std::string message;
    int64_t offset;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input", 0},
      {" \n", "unexpected end of JSON input", 2},
      {"[1,", "unexpected end of JSON input", 3},
      {R"({"a":)", "unexpected end of JSON input", 5},
      {R"("abc)", "unexpected end of JSON input", 4},
      {"x", "invalid character 'x' looking for beginning of value", 1},
      {"{} x", "invalid character 'x' after top-level value", 4},
      {"{}{}", "invalid character '{' after top-level value", 3},
      {"01", "invalid character '1' after top-level value", 2},
      {R"({"a" 1})", "invalid character '1' after object key", 6},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair", 8},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
      {"{,}", "invalid character ',' looking for beginning of object key string", 2},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string", 8},
      {"\"a\tb\"", "invalid character '\\t' in string literal", 3},
      {R"("\x")", "invalid character 'x' in string escape code", 3},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape", 6},
      {R"("\u12)", "invalid character ' ' in \\u hexadecimal character escape", 5},
      {"\"\\", "invalid character ' ' in string escape code", 2},
      {"-x", "invalid character 'x' in numeric literal", 2},
      {"-", "invalid character ' ' in numeric literal", 1},
      {"1.", "invalid character ' ' after decimal point in numeric literal", 2},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 3},
      {"1e+", "invalid character ' ' in exponent of numeric literal", 3},
      {"[1e]", "invalid character ']' in exponent of numeric literal", 4},
      {"tru", "invalid character ' ' in literal true (expecting 'e')", 3},
      {"nul!", "invalid character '!' in literal null (expecting 'l')", 4},
      {"fals", "invalid character ' ' in literal false (expecting 'e')", 4},
      {"'a'", "invalid character '\\'' looking for beginning of value", 1},
      {"\x01", "invalid character '\\x01' looking for beginning of value", 1},
      {"\x7f", "invalid character '\\x7f' looking for beginning of value", 1},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value", 1},
      {"\x80", "invalid character '\\u0080' looking for beginning of value", 1},
      {"[\f]", "invalid character '\\f' looking for beginning of value", 2},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Message(), c.message) << c.in;
    auto* se = errs::As<SyntaxError>(r.error());
    ASSERT_NE(se, nullptr) << c.in;
    EXPECT_EQ(se->offset(), c.offset) << c.in;
    EXPECT_EQ(CheckValid(c.in).Message(), c.message) << c.in;
  }
}

TEST(JsonxParseTest, DepthLimitIsGos) {
  const size_t limit = 10000;
  std::string ok = std::string(limit, '[') + std::string(limit, ']');
  EXPECT_TRUE(Parse(ok).ok());
  std::string deep = std::string(limit + 1, '[') + std::string(limit + 1, ']');
  auto r = Parse(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "invalid character '[' exceeded max depth");
  EXPECT_EQ(errs::As<SyntaxError>(r.error())->offset(), static_cast<int64_t>(limit + 1));
  // Objects count the same way, and a huge opening run fails without exhausting the stack.
  EXPECT_FALSE(Valid(std::string(limit + 1, '{')));
  EXPECT_FALSE(Valid(std::string(1000000, '[')));
}

TEST(JsonxParseTest, StringsUnescapedAsGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u65E5")", "A\u00e9\u65e5"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\ude00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xef\xbf\xbd\U00010000"},
      {R"("\udc00\ud800")", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(r->string_value(), c.want) << c.in;
  }
  auto key = Parse(R"({"\u006b\ud800":1})");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->members()[0].key, "k\xef\xbf\xbd");
}

// Plain runs are passed over several bytes at a time: a byte that ends the run must be found
// at every place in a word and in the bytes after the last whole word, and bytes that only
// look like stops when a word borrows (0x20, 0x21, 0x23, 0x5d, 0x80 after a stop) must not
// end it early. The closing quote is met at every place too.
TEST(JsonxParseTest, StringRunsFindEveryStop) {
  struct Stop {
    std::string in;    // as written in the JSON text
    std::string want;  // as read
  };
  const std::vector<Stop> stops = {
      {"\\\"", "\""},           {"\\n", "\n"},    {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"}, {"\x7f", "\x7f"}, {" !#]", " !#]"},
  };
  for (size_t len = 0; len < 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (const auto& stop : stops) {
        std::string head(at, 'a'), tail(len - at, 'b');
        if (at % 3 == 1) head.back() = ' ';
        const std::string text = "[\"" + head + stop.in + tail + "\",1]";
        auto r = Parse(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error().Message();
        EXPECT_EQ((*r)[0].string_value(), head + stop.want + tail) << text;
      }
      // A control character is an error wherever it is.
      std::string bad = "\"" + std::string(at, 'a') + "\x01" + std::string(len - at, 'b') + "\"";
      EXPECT_FALSE(Parse(bad).ok()) << len << " " << at;
    }
  }
}

TEST(JsonxParseTest, ValuesAndSourceText) {
  const std::string src = R"( {"a": {"x" : "\u0041"}, "b":[1, -2.50e3, true, null], "c": "s"} )";
  auto v = Parse(src);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(Marshal(*v), R"({"a":{"x":"A"},"b":[1,-2.50e3,true,null],"c":"s"})");
  EXPECT_EQ(SourceText(src, *v), src.substr(1, src.size() - 2));
  EXPECT_EQ(SourceText(src, v->Get("a")), R"({"x" : "\u0041"})");
  EXPECT_EQ(SourceText(src, v->Get("b")), "[1, -2.50e3, true, null]");
  EXPECT_EQ(SourceText(src, v->Get("b")[1]), "-2.50e3");
  EXPECT_EQ(SourceText(src, v->Get("b")[3]), "null");
  EXPECT_EQ(SourceText(src, v->Get("c")), "\"s\"");
  EXPECT_EQ(SourceText(src, Value("made")), "");
  EXPECT_EQ(SourceText("[]", v->Get("a")), "");  // not this text
}

// A decoder takes a text that outlives it, never a temporary string.
static_assert(std::is_constructible_v<Decoder, const std::string&>);
static_assert(std::is_constructible_v<Decoder, const char (&)[3]>);
static_assert(!std::is_constructible_v<Decoder, std::string>);

TEST(JsonxParseTest, DecoderReadsValuesInTurn) {
  Decoder d(" {\"a\":1} [2]\n\"s\" 7");
  std::vector<std::string> got;
  for (;;) {
    auto v = d.Decode();
    if (!v.ok()) {
      EXPECT_TRUE(errs::Is(v.error(), ErrEOF));
      EXPECT_EQ(v.error().Message(), "EOF");
      break;
    }
    got.push_back(Marshal(*v));
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"({"a":1})", "[2]", "\"s\"", "7"}));

  // A number ends where its text ends; what follows is the next value's business.
  Decoder n("123abc");
  EXPECT_EQ(Marshal(n.Decode().value()), "123");
  EXPECT_TRUE(n.More());
  EXPECT_EQ(n.Decode().error().Message(), "invalid character 'a' looking for beginning of value");
  EXPECT_EQ(n.Decode().error().Message(), "invalid character 'a' looking for beginning of value");

  for (const char* truncated : {"[1,", "{\"a\"", "-", "tr", "\"abc", "1."}) {
    Decoder t(truncated);
    auto v = t.Decode();
    ASSERT_FALSE(v.ok()) << truncated;
    EXPECT_TRUE(errs::Is(v.error(), ErrUnexpectedEOF)) << truncated << ": " << v.error().Message();
  }
  Decoder empty("  \n");
  EXPECT_FALSE(empty.More());
  EXPECT_TRUE(errs::Is(empty.Decode().error(), ErrEOF));
  Decoder closing("{} ]");
  ASSERT_TRUE(closing.Decode().ok());
  EXPECT_FALSE(closing.More());
  EXPECT_EQ(closing.Rest(), " ]");
}

// The room limit counts every value and, for a member, its key's room too; the value that
// passes it is refused where it starts, before anything after it is read.
TEST(JsonxParseTest, DecoderRoomLimit) {
  constexpr size_t kV = sizeof(Value), kM = sizeof(Member);
  struct Case {
    const char* text;
    size_t room;   // exactly what the text needs
    size_t where;  // the offset of the error with one byte less
  } cases[] = {
      {"[0,0,0]", 4 * kV, 6},
      {"[{},[],\"\"]", 4 * kV, 8},
      {R"({"a":0,"b":{"c":null}})", kV + 3 * kM, 17},
      {R"(  [[1], [2]])", 5 * kV, 10},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.text);
    Decoder fits(tc.text);
    fits.SetRoomLimit(tc.room);
    auto v = fits.Decode();
    ASSERT_TRUE(v.ok()) << v.error().Message();
    EXPECT_EQ(*v, Parse(tc.text).value());

    Decoder over(tc.text);
    over.SetRoomLimit(tc.room - 1);
    auto refused = over.Decode();
    ASSERT_FALSE(refused.ok());
    const auto* err = errs::As<TooLargeError>(refused.error());
    ASSERT_NE(err, nullptr) << refused.error().Message();
    EXPECT_EQ(err->offset(), static_cast<int64_t>(tc.where));
    EXPECT_EQ(refused.error().Message(),
              "json: value too large to decode (over " + std::to_string(tc.room - 1) + " bytes of values)");
  }

  // 24 million elements in 48 MB, which would take about 1 GB decoded: refused once the
  // room is spent, after reading a few MB of it.
  std::string dense = "{\"reviews\":[0";
  dense.reserve(48'000'000);
  while (dense.size() < 48'000'000 - 2) dense += ",0";
  dense += "]}";
  Decoder d(dense);
  d.SetRoomLimit(size_t{64} << 20);
  auto r = d.Decode();
  ASSERT_FALSE(r.ok());
  ASSERT_NE(errs::As<TooLargeError>(r.error()), nullptr) << r.error().Message();
  EXPECT_LT(errs::As<TooLargeError>(r.error())->offset(), int64_t{4} << 20);
}

// A string built of many pieces (escapes between plain runs) holds the room of its text, not
// twice it.
TEST(JsonxParseTest, EscapedStringsTakeTheRoomOfTheirText) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "words\\t\\\"";
  auto v = Parse("[\"" + body + "\", \"a\\\\\"]");
  ASSERT_TRUE(v.ok()) << v.error().Message();
  const std::string& s = (*v)[0].string_value();
  EXPECT_EQ(s.size(), 5000u * 7);
  EXPECT_EQ(s.substr(0, 14), "words\t\"words\t\"");
  EXPECT_LE(s.capacity(), body.size());
  EXPECT_EQ((*v)[1].string_value(), "a\\");
}

// JSONTestSuite: every y_ case read, every n_ case refused, i_ cases decided as the
// reader is meant to decide them.
TEST(JsonxParseTest, JSONTestSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = VANTOR_TESTDATA_DIR "/jsontestsuite/test_parsing";
  ASSERT_TRUE(fs::is_directory(dir)) << "JSONTestSuite not found at " << dir.string();
  // The reader refuses these i_ cases: a byte-order mark, and UTF-16 text (its NUL bytes).
  const std::vector<std::string> refused_i = {
      "i_string_UTF-16LE_with_BOM.json",
      "i_string_utf16BE_no_BOM.json",
      "i_string_utf16LE_no_BOM.json",
      "i_structure_UTF-8_BOM_empty_object.json",
  };
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string data = buf.str();
    auto r = Parse(data);
    EXPECT_EQ(Valid(data), r.ok()) << name;
    ++seen;
    if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(r.ok()) << name << ": " << r.error().Message();
      if (r.ok()) {
        // What is written reads back to the same value.
        auto again = Parse(Marshal(*r));
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_EQ(*again, *r) << name;
      }
    } else if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(r.ok()) << name << " was accepted";
    } else if (name.rfind("i_", 0) == 0) {
      bool refused = std::find(refused_i.begin(), refused_i.end(), name) != refused_i.end();
      EXPECT_EQ(r.ok(), !refused) << name << ": " << (r.ok() ? "accepted" : r.error().Message());
    }
  }
  EXPECT_GT(seen, 300);
}

}  // namespace
}  // namespace vantor::jsonx
