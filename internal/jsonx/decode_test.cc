#include "internal/jsonx/decode.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/jsonx/encode.h"

namespace vantor::jsonx {
namespace {

struct Inner {
  int count = 0;
  std::vector<std::string> tags;
};

struct Config {
  std::string name;
  int retries = 0;
  int64_t version = 0;
  bool enabled = false;
  double ratio = 0;
  std::optional<std::vector<std::string>> owners;
  std::map<std::string, std::string> labels;
  Inner inner;
  int64_t units = 0;
};

void readInner(ObjectReader& parent, std::string_view field, Inner* out) {
  const Value* v = parent.Field(field);
  if (!v) return;
  ObjectReader r(*v, parent, field, "config.Inner");
  r.Read("count", &out->count).Read("tags", &out->tags);
  parent.Fail(field, r.Finish());
}

errs::Error decodeConfig(std::string_view data, DecodePolicy policy, Config* out) {
  return UnmarshalRecord(data, policy, "config.Config", [&](ObjectReader& r) {
    r.Read("name", &out->name)
        .Read("retries", &out->retries)
        .Read("version", &out->version)
        .Read("enabled", &out->enabled)
        .Read("ratio", &out->ratio)
        .Read("owners", &out->owners)
        .Read("labels", &out->labels)
        .ReadQuoted("units", &out->units);
    readInner(r, "inner", &out->inner);
  });
}

TEST(JsonxDecodeTest, RecordFieldsAndKeyMatching) {
  Config c;
  c.labels["old"] = "kept";
  ASSERT_FALSE(decodeConfig(R"({"NAME":"n","Retries":3,"version":9007199254740993,"enabled":true,"ratio":0.25,
      "owners":["a"],"labels":{"k":"v"},"inner":{"COUNT":2,"tags":["t"]},"units":"-12"})",
                            DecodePolicy::kStrict, &c));
  EXPECT_EQ(c.name, "n");
  EXPECT_EQ(c.retries, 3);
  EXPECT_EQ(c.version, 9007199254740993);
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.ratio, 0.25);
  EXPECT_EQ(c.owners, (std::vector<std::string>{"a"}));
  EXPECT_EQ(c.labels, (std::map<std::string, std::string>{{"k", "v"}, {"old", "kept"}}));  // maps merge
  EXPECT_EQ(c.inner.count, 2);
  EXPECT_EQ(c.inner.tags, (std::vector<std::string>{"t"}));
  EXPECT_EQ(c.units, -12);

  // Every key that matches a field is applied in input order: the last one wins.
  Config d;
  ASSERT_FALSE(decodeConfig(R"({"name":"exact","Name":"folded"})", DecodePolicy::kStrict, &d));
  EXPECT_EQ(d.name, "folded");
  // Case folding maps the Kelvin sign and the long s onto ASCII letters.
  Value kv = Parse("{\"\xe2\x84\xaa\":1,\"\xc5\xbfize\":2}").value();
  ObjectReader kr(kv, DecodePolicy::kStrict, "x.T");
  EXPECT_NE(kr.Field("k"), nullptr);
  EXPECT_NE(kr.Field("SIZE"), nullptr);
  EXPECT_FALSE(kr.Finish());
  EXPECT_TRUE(KeyMatchesFold("userID", "UserId"));
  EXPECT_FALSE(KeyMatchesFold("user_id", "userid"));

  // null leaves scalars alone and clears lists and maps.
  Config e;
  e.name = "keep";
  e.owners = std::vector<std::string>{"x"};
  e.labels["a"] = "b";
  ASSERT_FALSE(decodeConfig(R"({"name":null,"owners":null,"labels":null,"inner":null})", DecodePolicy::kStrict, &e));
  EXPECT_EQ(e.name, "keep");
  EXPECT_EQ(e.owners, std::nullopt);
  EXPECT_TRUE(e.labels.empty());
}

TEST(JsonxDecodeTest, StrictAndLenientPolicies) {
  Config c;
  EXPECT_EQ(decodeConfig(R"({"name":"n","extra":1,"more":2})", DecodePolicy::kStrict, &c).Message(),
            "json: unknown field \"extra\"");
  Config d;
  EXPECT_FALSE(decodeConfig(R"({"name":"n","extra":{"deep":[1]}})", DecodePolicy::kLenient, &d));
  EXPECT_EQ(d.name, "n");
  // Unknown keys inside a nested record are refused too.
  EXPECT_EQ(decodeConfig(R"({"inner":{"count":1,"x\"y":0}})", DecodePolicy::kStrict, &c).Message(),
            "json: unknown field \"x\\\"y\"");
  EXPECT_FALSE(decodeConfig(R"({"inner":{"count":1,"zz":0}})", DecodePolicy::kLenient, &c));
  // Syntax errors come before anything else; exactly one value.
  EXPECT_EQ(decodeConfig(R"({"extra":1} {})", DecodePolicy::kStrict, &c).Message(),
            "invalid character '{' after top-level value");
}

TEST(JsonxDecodeTest, TypeErrorsInGoWording) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"({"retries":"3"})", "json: cannot unmarshal string into field retries of Config (want integer)"},
      {R"({"retries":1.5})", "json: cannot unmarshal number 1.5 into field retries of Config (want integer)"},
      {R"({"retries":3000000000})",
       "json: cannot unmarshal number 3000000000 into field retries of Config (want integer in range)"},
      {R"({"version":true})", "json: cannot unmarshal bool into field version of Config (want integer)"},
      {R"({"name":5})", "json: cannot unmarshal number into field name of Config (want string)"},
      {R"({"enabled":"yes"})", "json: cannot unmarshal string into field enabled of Config (want bool)"},
      {R"({"ratio":1e400})", "json: cannot unmarshal number 1e400 into field ratio of Config (want number in range)"},
      {R"({"owners":"a"})", "json: cannot unmarshal string into field owners of Config (want array)"},
      {R"({"owners":["a",2]})", "json: cannot unmarshal number into field owners of Config (want string)"},
      {R"({"labels":[]})", "json: cannot unmarshal array into field labels of Config (want object)"},
      {R"({"inner":[]})", "json: cannot unmarshal array into field inner of Config (want object)"},
      {R"({"inner":{"count":{}}})", "json: cannot unmarshal object into field inner.count of Inner (want integer)"},
      {R"({"inner":{"tags":[true]}})", "json: cannot unmarshal bool into field inner.tags of Inner (want string)"},
      {R"([])", "json: cannot unmarshal array into Config (want object)"},
      {R"("s")", "json: cannot unmarshal string into Config (want object)"},
      // `,string` integers.
      {R"({"units":12})", "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int64"},
      {R"({"units":""})", "json: invalid use of ,string struct tag, trying to unmarshal \"\" into int64"},
      {R"({"units":"abc"})", "json: invalid use of ,string struct tag, trying to unmarshal \"abc\" into int64"},
      {R"({"units":"1.5"})", "json: cannot unmarshal number 1.5 into field units of Config (want integer)"},
  };
  for (const auto& c : cases) {
    Config cfg;
    EXPECT_EQ(decodeConfig(c.in, DecodePolicy::kStrict, &cfg).Message(), c.want) << c.in;
  }
  Config ok;
  EXPECT_FALSE(decodeConfig(R"({"units":"null"})", DecodePolicy::kStrict, &ok));
  EXPECT_FALSE(decodeConfig("null", DecodePolicy::kStrict, &ok));
}

TEST(JsonxDecodeTest, FirstFailureInInputOrder) {
  Config c;
  // The failure met first while reading the input is reported, whatever order the fields
  // are declared in.
  EXPECT_EQ(decodeConfig(R"({"zz":1,"retries":"x"})", DecodePolicy::kStrict, &c).Message(),
            "json: unknown field \"zz\"");
  EXPECT_EQ(decodeConfig(R"({"retries":"x","zz":1})", DecodePolicy::kStrict, &c).Message(),
            "json: cannot unmarshal string into field retries of Config (want integer)");
  EXPECT_EQ(decodeConfig(R"({"units":"1.5","name":1})", DecodePolicy::kStrict, &c).Message(),
            "json: cannot unmarshal number 1.5 into field units of Config (want integer)");
  EXPECT_EQ(decodeConfig(R"({"inner":{"count":"x"},"name":1})", DecodePolicy::kStrict, &c).Message(),
            "json: cannot unmarshal string into field inner.count of Inner (want integer)");
  // A failure that stops the decoder wins over one kept earlier.
  EXPECT_EQ(decodeConfig(R"({"zz":1,"units":"abc"})", DecodePolicy::kStrict, &c).Message(),
            "json: invalid use of ,string struct tag, trying to unmarshal \"abc\" into int64");
  // Other fields are still read.
  Config d;
  EXPECT_TRUE(decodeConfig(R"({"retries":"x","name":"still"})", DecodePolicy::kLenient, &d));
  EXPECT_EQ(d.name, "still");
}

TEST(JsonxDecodeTest, UnmarshalHelpers) {
  std::string s = "old";
  EXPECT_FALSE(Unmarshal(R"("a\u0026b")", &s));
  EXPECT_EQ(s, "a&b");
  EXPECT_FALSE(Unmarshal("null", &s));
  EXPECT_EQ(s, "a&b");
  EXPECT_EQ(Unmarshal("1", &s).Message(), "json: cannot unmarshal number (want string)");

  std::vector<std::string> list{"x"};
  EXPECT_FALSE(Unmarshal(R"(["a","b"])", &list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Unmarshal(R"(["a",1])", &list).Message(), "json: cannot unmarshal number (want string)");
  EXPECT_EQ(Unmarshal(R"({})", &list).Message(), "json: cannot unmarshal object (want array)");
  EXPECT_EQ(Unmarshal(R"(["a")", &list).Message(), "unexpected end of JSON input");
  std::optional<std::vector<std::string>> maybe;
  EXPECT_FALSE(Unmarshal("[]", &maybe));
  EXPECT_EQ(maybe, std::vector<std::string>{});
  EXPECT_FALSE(Unmarshal("null", &maybe));
  EXPECT_EQ(maybe, std::nullopt);

  std::map<std::string, std::string> m;
  EXPECT_FALSE(Unmarshal(R"({"b":"2","a":"1"})", &m));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(Unmarshal(R"({"c":[]})", &m).Message(), "json: cannot unmarshal array (want string)");

  EXPECT_EQ(AsInt64(Parse("-7").value()).value(), -7);
  EXPECT_EQ(AsUint64(Parse("-7").value()).error().Message(),
            "json: cannot unmarshal number -7 (want unsigned integer in range)");
  EXPECT_EQ(AsBool(Value()).value(), false);
  EXPECT_EQ(AsStringList(Value("x")).error().Message(), "json: cannot unmarshal string (want array)");
}

TEST(JsonxDecodeTest, RawFieldsKeepTheirText) {
  const std::string src = "{\"request\": {\"b\" : \"\\u00e9<\", \"n\": 1.0},\"none\":null}";
  Value request, none, absent("untouched");
  ASSERT_FALSE(UnmarshalRecord(src, DecodePolicy::kLenient, "x.Plan", [&](ObjectReader& r) {
    r.ReadRaw("request", &request).ReadRaw("none", &none).ReadRaw("absent", &absent);
  }));
  EXPECT_EQ(request.raw_text(), "{\"b\" : \"\\u00e9<\", \"n\": 1.0}");
  EXPECT_EQ(none.raw_text(), "null");
  EXPECT_EQ(absent.string_value(), "untouched");
  EXPECT_EQ(Marshal(Value::EmptyObject().Set("request", request)), R"({"request":{"b":"\u00e9\u003c","n":1.0}})");
}

TEST(JsonxDecodeTest, GenericValuesAreSortedMapsOfFloats) {
  Value v =
      Parse(R"({"z":[1.50,1e2,-0.0,12345678901234567890],"a":{"y":true,"b":"s"},"a":{"n":null,"m":2E-7}})").value();
  ASSERT_FALSE(ToGeneric(v));
  EXPECT_EQ(Marshal(v), R"({"a":{"m":2e-7,"n":null},"z":[1.5,100,-0,12345678901234567000]})");

  Value big = Parse(R"({"a":[1e400]})").value();
  EXPECT_EQ(ToGeneric(big).Message(), "json: cannot unmarshal number 1e400 (want number in range)");
}

}  // namespace
}  // namespace vantor::jsonx
