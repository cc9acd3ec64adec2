#include "internal/googleapi/print.h"

#include <gtest/gtest.h>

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
       R"({"e":true,"releases":[{"status":"draft","versionCodes":["7"]}],"track":"beta"})"},
      {"an object emptied by its members goes too; list elements stay",
       R"({"x":{"y":{"z":""}},"list":[{},null,0,""]})",
       {},
       R"({"list":[{},null,0,""]})"},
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

}  // namespace
}  // namespace vantor::googleapi
