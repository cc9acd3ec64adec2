// `vantor device-tiers` as a user runs it: the shipped program in relay mode against the fake
// backend, which records every request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/urlx/url.h"
#include "testsupport/relay_program.h"

namespace vantor::cli::devicetiers {
namespace {

using testsupport::FakeBackend;
using testsupport::RelayProgram;
using testsupport::RunResult;

constexpr const char* kHost = "androidpublisher.googleapis.com";
constexpr const char* kConfigs = "/androidpublisher/v3/applications/p/deviceTierConfigs";

TEST(DeviceTiers, ListGetAndCreate) {
  RelayProgram relay(VANTOR_BIN, "vantor-devicetiers");
  relay.answer = [](const FakeBackend::Request& r) {
    if (r.method == "GET" && r.google_path == kConfigs) {
      return FakeBackend::Answer{200, R"({"deviceTierConfigs":[{"deviceTierConfigId":"1"}],"nextPageToken":"n"})"};
    }
    return FakeBackend::Answer{200, R"({"deviceTierConfigId":"7"})"};
  };
  // The package from the environment; only the first page, with its next token.
  RunResult list = relay.Run({"device-tiers", "list"}, {"VANTOR_PACKAGE=p"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, R"({"deviceTierConfigs":[{"deviceTierConfigId":"1"}],"nextPageToken":"n"})"
                      "\n");
  RunResult get = relay.Run({"device-tiers", "get", "--package", "p", "--config-id", "-7"});
  ASSERT_EQ(get.code, 0) << get.err;

  relay.dir.Write("work/tiers.json", R"({"deviceGroups":[{"name":"low","deviceSelectors":[{"deviceRam":)"
                                     R"({"minBytes":"1"}}]}],"DeviceTierSet":{"deviceTiers":[]}})");
  RunResult created = relay.Run({"device-tiers", "create", "--package", "p", "--json", "@tiers.json"});
  ASSERT_EQ(created.code, 0) << created.err;
  RunResult allowed =
      relay.Run({"device-tiers", "create", "--package", "p", "--json", "{}", "--allow-unknown-devices"});
  ASSERT_EQ(allowed.code, 0) << allowed.err;

  auto sent = relay.Relayed(kHost);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].query.find("pageToken"), std::string::npos);
  EXPECT_EQ(sent[1].google_path, std::string(kConfigs) + "/-7");
  EXPECT_EQ(sent[2].method, "POST");
  EXPECT_FALSE(urlx::ParseQuery(sent[2].query).Has("allowUnknownDevices"));
  EXPECT_EQ(sent[2].body, R"({"deviceGroups":[{"deviceSelectors":[{"deviceRam":{"minBytes":"1"}}],"name":"low"}],)"
                          R"("deviceTierSet":{}})"
                          "\n");
  EXPECT_EQ(urlx::ParseQuery(sent[3].query).Get("allowUnknownDevices"), "true");

  relay.answer = [](const FakeBackend::Request&) {
    return FakeBackend::GoogleError(404, "no such config", "NOT_FOUND");
  };
  RunResult missing = relay.Run({"device-tiers", "get", "--package", "p", "--config-id", "9"});
  EXPECT_EQ(missing.code, 4) << missing.err;
}

TEST(DeviceTiers, FlagChecksComeFirstAndTheBodyIsStrict) {
  RelayProgram relay(VANTOR_BIN, "vantor-devicetiers");
  relay.dir.Write("work/two.json", "{} {}");
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  for (const Case& c : std::vector<Case>{
           {{"get", "--package", "p"}, "Error: --config-id is required\n"},
           {{"create", "--package", "p", "--json", " "}, "Error: --json is required\n"},
           {{"create", "--package", "p", "--json", R"({"bogus":1})"}, "Error: invalid JSON: "},
           {{"create", "--package", "p", "--json", "@two.json"}, "Error: invalid JSON: "},
           {{"list"}, "Error: --package is required\n"},
       }) {
    std::vector<std::string> args = {"device-tiers"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = relay.Run(args);
    EXPECT_EQ(r.code, 1) << c.err_prefix;
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
  }
  EXPECT_TRUE(relay.Relayed().empty());
}

}  // namespace
}  // namespace vantor::cli::devicetiers
