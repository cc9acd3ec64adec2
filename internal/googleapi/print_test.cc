#include "internal/googleapi/print.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"

namespace vantor::googleapi {
namespace {

TEST(NormalizeResource, SortsAndLeavesOutEmptyMembers) {
  struct Case {
    const char* name;
    const char* in;
    std::vector<std::string> keep;
    const char* want;
  };
  const Case cases[] = {
      {"sorted at every depth, empties dropped",
       R"({"track":"beta","releases":[{"versionCodes":["7"],"status":"draft","userFraction":0,"name":""}],)"
       R"("countryTargeting":null,"a":false,"b":0.0,"c":[],"d":{},"e":true})",
       {},
       R"({"d":{},"e":true,"releases":[{"status":"draft","versionCodes":["7"]}],"track":"beta"})"},
      {"an object emptied by its members stays as {}; list elements stay",
       R"({"x":{"y":{"z":""}},"list":[{},null,0,""]})",
       {},
       R"({"list":[{},null,0,""],"x":{"y":{}}})"},
      {"repeated names: the last one counts", R"({"a":"1","b":"x","a":""})", {}, R"({"b":"x"})"},
      {"force-kept members stay empty, through lists",
       R"({"title":"","video":"","releases":[{"userFraction":0,"status":""}],"listing":{"video":"","x":""}})",
       {"title", "releases.userFraction", "listing.video"},
       R"({"listing":{"video":""},"releases":[{"userFraction":0}],"title":""})"},
      {"numbers keep their text", R"({"n":1.50,"s":"0"})", {}, R"({"n":1.50,"s":"0"})"},
      {"not an object", R"([{"b":1,"a":0}])", {}, R"([{"b":1}])"},
  };
  for (const auto& tc : cases) {
    auto in = jsonx::Parse(tc.in);
    ASSERT_TRUE(in.ok()) << tc.name;
    EXPECT_EQ(jsonx::Marshal(NormalizeResource(*in, tc.keep)), tc.want) << tc.name;
  }
}

// A random value of up to `depth` levels: keys from a small set (so names repeat), scalars that
// are empty for omission in every spelling, and containers that empty out.
jsonx::Value randomValue(std::mt19937& rng, int depth) {
  static const char* const scalars[] = {"null", "true", "false", "0",     "-0",      "0.0",          "0e5",
                                        "1",    "1.50", "\"\"",  "\"x\"", "\"<&>\"", "\"\u00fc\\t\""};
  static const char* const keys[] = {"a", "b", "B", "ab", "a\u00fc", "abcdefgh", "abcdefgi", "abcdefghi", ""};
  const int pick = static_cast<int>(rng() % (depth > 0 ? 16 : 13));
  if (pick < 13) return *jsonx::Parse(scalars[pick]);
  const size_t n = rng() % 6;
  jsonx::Value v = pick == 13 ? jsonx::Value::EmptyArray() : jsonx::Value::EmptyObject();
  for (size_t i = 0; i < n; ++i) {
    if (pick == 13) {
      v.Append(randomValue(rng, depth - 1));
    } else {
      const std::string key = jsonx::Parse(std::string("\"") + keys[rng() % std::size(keys)] + "\"")->string_value();
      v.AppendMember(key, randomValue(rng, depth - 1));
    }
  }
  return v;
}

// The encoder's sorted form writes exactly what encoding the normalised resource writes.
TEST(NormalizeResource, TheEncodersSortedFormWritesTheSameBytes) {
  std::mt19937 rng(48);
  const jsonx::EncodeOptions sorted{.sorted_without_empty = true};
  for (int i = 0; i < 3000; ++i) {
    const jsonx::Value v = randomValue(rng, 4);
    const jsonx::Value normalised = NormalizeResource(v);
    ASSERT_EQ(jsonx::Marshal(v, sorted), jsonx::Marshal(normalised)) << jsonx::Marshal(v);
    ASSERT_EQ(jsonx::MarshalIndent(v, ">", "  ", sorted), jsonx::MarshalIndent(normalised, ">", "  "))
        << jsonx::Marshal(v);
  }
}

}  // namespace
}  // namespace vantor::googleapi
