#include "internal/jsonx/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"

namespace vantor::jsonx {
namespace {

Value number(const char* text) { return Value::NumberFromText(text).value(); }

TEST(JsonxValueTest, NumberAccessorsFollowGoParsing) {
  EXPECT_EQ(number("42").Int64(), 42);
  EXPECT_EQ(number("-0").Int64(), 0);
  EXPECT_EQ(number("-9223372036854775808").Int64(), INT64_MIN);
  EXPECT_EQ(number("9223372036854775808").Int64(), std::nullopt);
  EXPECT_EQ(number("9223372036854775808").Uint64(), 9223372036854775808ULL);
  EXPECT_EQ(number("18446744073709551616").Uint64(), std::nullopt);
  EXPECT_EQ(number("-0").Uint64(), std::nullopt);
  EXPECT_EQ(number("1.5").Int64(), std::nullopt);
  EXPECT_EQ(number("1e3").Int64(), std::nullopt);
  EXPECT_EQ(number("1e3").Double(), 1000.0);
  EXPECT_EQ(number("0.1").Double(), 0.1);
  EXPECT_EQ(number("1e400").Double(), std::nullopt);
  EXPECT_EQ(number("-1e400").Double(), std::nullopt);
  EXPECT_EQ(number("1e-400").Double(), 0.0);
  EXPECT_EQ(number("0.000e999999").Double(), 0.0);
  auto neg_zero = number("-1e-400").Double();
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
  EXPECT_EQ(Value("1").Int64(), std::nullopt);  // a string is not a number
}

TEST(JsonxValueTest, ConstructionAndTextChecks) {
  EXPECT_EQ(Marshal(Value::Int(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(Marshal(Value::Uint(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(Marshal(Value(static_cast<unsigned char>(7))), "7");
  EXPECT_EQ(Marshal(Value("x")), "\"x\"");
  EXPECT_EQ(Marshal(Value(false)), "false");
  EXPECT_EQ(Value::NumberFromText("01").error().Message(), "json: invalid number literal \"01\"");
  EXPECT_EQ(Value::NumberFromText("1.").error().Message(), "json: invalid number literal \"1.\"");
  EXPECT_EQ(Value::NumberFromText("").error().Message(), "json: invalid number literal \"\"");
  EXPECT_TRUE(Value::NumberFromText("-0.5E+7").ok());
  EXPECT_EQ(Value::CheckedFloat(std::nan("")).error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(Value::CheckedFloat(-std::numeric_limits<double>::infinity()).error().Message(),
            "json: unsupported value: -Inf");
  EXPECT_EQ(Marshal(Value::CheckedFloat(0.5).value()), "0.5");
}

TEST(JsonxValueTest, ObjectEditing) {
  Value v = Value::EmptyObject().Set("a", 1).Set("b", 2).Set("c", 3);
  v.Set("b", "two");  // replaced in place
  EXPECT_EQ(Marshal(v), R"({"a":1,"b":"two","c":3})");
  EXPECT_TRUE(v.Erase("a"));
  EXPECT_FALSE(v.Erase("zz"));
  EXPECT_EQ(Marshal(v), R"({"b":"two","c":3})");
  EXPECT_TRUE(v.Get("zz").is_null());
  EXPECT_EQ(v.Get("c").Int64(), 3);

  Value o;
  o.SetOmitEmpty("null", nullptr)
      .SetOmitEmpty("false", false)
      .SetOmitEmpty("zero", 0)
      .SetOmitEmpty("negzero", -0.0)
      .SetOmitEmpty("empty", "")
      .SetOmitEmpty("list", Value::EmptyArray())
      .SetOmitEmpty("map", Value::EmptyObject())
      .SetOmitEmpty("kept", "x")
      .SetOmitEmpty("one", 1);
  EXPECT_EQ(Marshal(o), R"({"kept":"x","one":1})");
  EXPECT_EQ(Marshal(Value().SetOmitEmpty("x", "")), "{}");
}

TEST(JsonxValueTest, RepeatedKeysFromInputAndSorting) {
  auto v = Parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->size(), 3u);
  EXPECT_EQ(v->Get("b").Int64(), 3);  // the last one, as a decoder keeps
  v->SortKeys();
  EXPECT_EQ(Marshal(*v), R"({"a":2,"b":3})");

  auto deep = Parse(R"({"z":[{"y":1,"x":2}],"k":{"b":1,"a":1}})");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(Marshal(Value(*deep).SortKeys()), R"({"k":{"b":1,"a":1},"z":[{"y":1,"x":2}]})");
  EXPECT_EQ(Marshal(deep->SortKeys(true)), R"({"k":{"a":1,"b":1},"z":[{"x":2,"y":1}]})");

  // Small and large objects (sorted by different paths), keys sharing a first byte, a key
  // that is a prefix of another, bytes above 0x7f, and repeated keys whose last value stays.
  for (const int n : {5, 31, 32, 33, 200}) {
    Value obj = Value::EmptyObject();
    std::vector<std::string> keys;
    for (int i = n - 1; i >= 0; --i) {
      std::string key = (i % 3 == 0 ? "\xc3" : i % 3 == 1 ? "k" : "") + std::to_string(i * 7919 % 1000);
      obj.AppendMember(key, "first");
      obj.AppendMember(key + "x", i);
      obj.AppendMember(key, "last");
      keys.push_back(key);
      keys.push_back(key + "x");
    }
    std::sort(keys.begin(), keys.end());
    obj.SortKeys();
    ASSERT_EQ(obj.size(), keys.size()) << n;
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(obj.members()[i].key, keys[i]) << n;
      if (keys[i].back() != 'x') {
        EXPECT_EQ(obj.members()[i].value.string_value(), "last") << n << " " << keys[i];
      }
    }
  }
}

TEST(JsonxValueTest, CopyMoveAndAliasing) {
  Value v = Value::EmptyArray().Append(Value::EmptyObject().Set("k", Value::EmptyArray().Append("deep")));
  Value copy = v;
  Value moved = std::move(v);
  EXPECT_TRUE(v.is_null());  // NOLINT(bugprone-use-after-move): moved-from values are null
  EXPECT_EQ(copy, moved);
  // Assigning a value its own descendant must not read freed memory.
  moved = moved[0];
  EXPECT_EQ(Marshal(moved), R"({"k":["deep"]})");
  moved = std::move(*moved.Find("k"));
  EXPECT_EQ(Marshal(moved), R"(["deep"])");
  copy.items()[0].members()[0].value.Append(2);
  EXPECT_EQ(Marshal(copy), R"([{"k":["deep",2]}])");
  EXPECT_NE(copy, moved);
  // Mutating accessors turn other kinds into containers.
  Value s("text");
  s.Append(1);
  EXPECT_EQ(Marshal(s), "[1]");
}

}  // namespace
}  // namespace vantor::jsonx
