#include "internal/jsonx/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"

namespace vantor::jsonx {
namespace {

TEST(JsonxEncodeTest, FloatsInGoForm) {
  struct Case {
    double in;
    const char* want;
  };
  const Case cases[] = {
      {1, "1"},
      {2, "2"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {123456789012345678.0, "123456789012345680"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
    EXPECT_EQ(Marshal(Value(c.in)), c.want) << c.in;
  }
  EXPECT_EQ(FormatFloat(std::nan("")), "");
  EXPECT_TRUE(Value::Float(std::numeric_limits<double>::infinity()).is_null());
}

TEST(JsonxEncodeTest, StringEscapingAsGo) {
  struct Case {
    std::string in;
    const char* html;
    const char* plain;
  };
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"", "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")", R"("<a href=\"x\">&</a>")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")", R"("a\u2028b\u2029c")"},
      {"caf\u00e9 \u65e5\U0001F600", "\"caf\u00e9 \u65e5\U0001F600\"", "\"caf\u00e9 \u65e5\U0001F600\""},
      // Each byte that is not part of valid UTF-8 becomes \ufffd; a real U+FFFD stays.
      {"a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")", R"("a\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\"", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.html) << c.in;
    EXPECT_EQ(Quote(c.in, false), c.plain) << c.in;
  }
  // Keys are escaped the same way.
  EXPECT_EQ(Marshal(Value::EmptyObject().Set("<k>", 1)), R"({"\u003ck\u003e":1})");
}

// With raw_replacement each invalid byte becomes the three bytes of U+FFFD, in strings and
// keys, compact and indented; everything else is escaped as before.
TEST(JsonxEncodeTest, TextRunsFindEveryEscape) {
  struct Stop {
    std::string in;
    std::string html;   // written with HTML escaping
    std::string plain;  // written without
  };
  const std::vector<Stop> stops = {
      {"\"", "\\\"", "\\\""},
      {"\\", "\\\\", "\\\\"},
      {"\n", "\\n", "\\n"},
      {"\x01", "\\u0001", "\\u0001"},
      {"<", "\\u003c", "<"},
      {"&", "\\u0026", "&"},
      {">", "\\u003e", ">"},
      {"\xff", "\\ufffd", "\\ufffd"},
      {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x80\xa8", "\\u2028", "\\u2028"},
      {"\x7f", "\x7f", "\x7f"},
  };
  for (size_t len = 0; len < 40; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      for (const auto& stop : stops) {
        const std::string head(at, 'a'), tail(len - at, 'b');
        const std::string text = head + stop.in + tail;
        EXPECT_EQ(Quote(text), "\"" + head + stop.html + tail + "\"") << len << " " << at;
        EXPECT_EQ(Quote(text, false), "\"" + head + stop.plain + tail + "\"") << len << " " << at;
      }
    }
    EXPECT_EQ(Quote(std::string(len, 'p')), "\"" + std::string(len, 'p') + "\"");
  }
}

TEST(JsonxEncodeTest, RawReplacementWritesTheCharacterItself) {
  const EncodeOptions raw{.raw_replacement = true};
  const std::string fffd = "\xef\xbf\xbd";
  EXPECT_EQ(Marshal(Value("a\xff<b>\xe2\x82\u2028\t"), raw),
            "\"a" + fffd + "\\u003cb\\u003e" + fffd + fffd + "\\u2028\\t\"");
  EXPECT_EQ(Marshal(Value::EmptyObject().Set("k\xc0", "&"), raw), "{\"k" + fffd + "\":\"\\u0026\"}");
  EXPECT_EQ(MarshalIndent(Value::EmptyArray().Append("\xff"), "", "  ", raw), "[\n  \"" + fffd + "\"\n]");
  EXPECT_EQ(Marshal(Value("<\xff>"), EncodeOptions{.escape_html = false, .raw_replacement = true}),
            "\"<" + fffd + ">\"");
}

TEST(JsonxEncodeTest, CompactKeepsInsertionOrderAndNumberText) {
  Value v = Value::EmptyObject()
                .Set("z", 1)
                .Set("a", Value::NumberFromText("1.50").value())
                .Set("m", ArrayOf(std::vector<std::string>{"x", "y"}))
                .Set("n", nullptr)
                .Set("b", true);
  EXPECT_EQ(Marshal(v), R"({"z":1,"a":1.50,"m":["x","y"],"n":null,"b":true})");
  // A number read stays as written.
  auto parsed = Parse(R"( [1.50, -0, 1E400, 12345678901234567890123, 0.1e-2] )");
  ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
  EXPECT_EQ(Marshal(*parsed), "[1.50,-0,1E400,12345678901234567890123,0.1e-2]");
}

TEST(JsonxEncodeTest, IndentMatchesGo) {
  Value v = Value::EmptyObject()
                .Set("a", Value::EmptyArray())
                .Set("b", Value::EmptyObject())
                .Set("c", Value::EmptyArray().Append(Value::EmptyObject()))
                .Set("d", Value::EmptyArray().Append(1).Append(Value::EmptyArray()))
                .Set("e", Value::EmptyObject().Set("k", "v: {x}"));
  EXPECT_EQ(MarshalIndent(v, "", "  "),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    {}\n"
            "  ],\n"
            "  \"d\": [\n"
            "    1,\n"
            "    []\n"
            "  ],\n"
            "  \"e\": {\n"
            "    \"k\": \"v: {x}\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(MarshalIndent(Value::EmptyArray().Append("x"), ">", "\t"), "[\n>\t\"x\"\n>]");
  EXPECT_EQ(MarshalIndent(Value("s"), "", "  "), "\"s\"");
  EXPECT_EQ(MarshalIndent(Value::EmptyObject(), "", "  "), "{}");
}

TEST(JsonxEncodeTest, AbsentListsAndMapsAreNull) {
  std::vector<std::string> empty;
  std::optional<std::vector<int>> none;
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  std::unordered_map<std::string, std::string> um{{"y", "2"}, {"x", "1"}, {"z", "3"}};
  Value v = Value::EmptyObject()
                .Set("absent", ArrayOrNull(static_cast<const std::vector<std::string>*>(nullptr)))
                .Set("empty", ArrayOrNull(&empty))
                .Set("none", ArrayOrNull(none))
                .Set("map", ObjectSorted(m))
                .Set("umap", ObjectSorted(um))
                .Set("nomap", ObjectSortedOrNull(static_cast<const std::map<std::string, int>*>(nullptr)))
                .Set("emptymap", ObjectSorted(std::map<std::string, int>{}));
  EXPECT_EQ(Marshal(v), R"({"absent":null,"empty":[],"none":null,"map":{"a":1,"b":2},"umap":{"x":"1","y":"2","z":"3"},)"
                        R"("nomap":null,"emptymap":{}})");
}

TEST(JsonxEncodeTest, RawValuesAreCompactedWithStringsKept) {
  auto raw = Value::Raw(" { \"a\" : \"<\\u0041\\/>\xe2\x80\xa8\" ,\n \"b\" : [ 1 , {} ] } ");
  ASSERT_TRUE(raw.ok()) << raw.error().Message();
  Value v = Value::EmptyObject().Set("request", *raw);
  EXPECT_EQ(Marshal(v), R"({"request":{"a":"\u003c\u0041\/\u003e\u2028","b":[1,{}]}})");
  EXPECT_EQ(Marshal(v, false), "{\"request\":{\"a\":\"<\\u0041\\/>\xe2\x80\xa8\",\"b\":[1,{}]}}");
  EXPECT_EQ(MarshalIndent(v, "", "  "),
            "{\n  \"request\": {\n    \"a\": \"\\u003c\\u0041\\/\\u003e\\u2028\",\n    \"b\": [\n      1,\n      {}\n"
            "    ]\n  }\n}");
  EXPECT_EQ(Value::Raw("{").error().Message(), "unexpected end of JSON input");
  EXPECT_EQ(Value::Raw("").error().Message(), "unexpected end of JSON input");
}

TEST(JsonxEncodeTest, CompactAndIndentText) {
  EXPECT_EQ(Compact(" { \"a b\" : [ 1 , 2 ] , \"<\" : null } \n").value(), R"({"a b":[1,2],"<":null})");
  EXPECT_EQ(Compact("[1 2]").error().Message(), "invalid character '2' after array element");
  // Indent drops leading white space, keeps trailing white space and empty containers.
  EXPECT_EQ(Indent("  {\"a\":[ ],\"b\":[1,{ }]}\n", "", "  ").value(),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ]\n}\n");
}

TEST(JsonxEncodeTest, EncoderWritesLines) {
  iox::StringWriter w;
  Encoder enc(w);
  Value v = Value::EmptyObject().Set("t", "<b>");
  ASSERT_FALSE(enc.Encode(v));
  enc.SetEscapeHTML(false);
  ASSERT_FALSE(enc.Encode(v));
  enc.SetIndent("", "  ");
  ASSERT_FALSE(enc.Encode(v));
  EXPECT_EQ(w.str(), "{\"t\":\"\\u003cb\\u003e\"}\n{\"t\":\"<b>\"}\n{\n  \"t\": \"<b>\"\n}\n");
  EXPECT_EQ(EncodeLine(Value::EmptyArray()), "[]\n");
}

TEST(JsonxEncodeTest, ArrayEncoderWritesWhatTheWholeArrayWouldBe) {
  // Elements of every kind, and enough of them that the text spans several parts.
  Value::Array items;
  items.push_back(Value::EmptyObject().Set("t", "<b>").Set("n", Value::EmptyArray()));
  items.push_back(Value());
  items.push_back(Value::EmptyArray().Append(1).Append("x"));
  for (int i = 0; i < 3000; ++i) items.push_back(Value::EmptyObject().Set("i", i).Set("text", std::string(40, 'a')));
  const Value whole(items);
  for (const bool indented : {false, true}) {
    ArrayEncoder enc = indented ? ArrayEncoder("", "  ") : ArrayEncoder();
    for (const Value& item : items) enc.Add(item);
    EXPECT_EQ(enc.size(), items.size());
    iox::StringWriter w;
    ASSERT_FALSE(enc.WriteTo(w, "\n"));
    EXPECT_EQ(w.str(), (indented ? MarshalIndent(whole, "", "  ") : Marshal(whole)) + "\n") << indented;
    // Written once, the encoder starts again empty.
    iox::StringWriter again;
    ASSERT_FALSE(enc.WriteTo(again));
    EXPECT_EQ(again.str(), "[]");
  }
}

}  // namespace
}  // namespace vantor::jsonx
