#include "internal/cli/monetizationpricing/monetizationpricing.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/scoped.h"

namespace vantor::cli::monetizationpricing {
namespace {

using jsonx::Value;

Value parse(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

std::string json(const Value& v) { return jsonx::Marshal(v, false); }

// Keys out of order, a region without a price, one whose regionCode differs from its key, one
// with a blank regionCode, one whose code is blank either way.
constexpr const char* kAnswer = R"({
  "convertedRegionPrices": {
    "US": {"regionCode": "US", "price": {"currencyCode": "USD", "units": "9", "nanos": 990000000},
           "taxAmount": {"currencyCode": "USD", "units": "1"}},
    "UK": {"regionCode": " GB ", "price": {"currencyCode": "GBP", "units": "8"}},
    "BR": {"regionCode": "", "price": {"currencyCode": "BRL", "units": "50"}},
    "DE": {"regionCode": "DE", "price": {"currencyCode": "EUR", "units": "10"}},
    "XX": {"regionCode": "XX"},
    "  ": {"regionCode": " ", "price": {"currencyCode": "EUR", "units": "1"}},
    "AE": {"regionCode": "AE", "price": {"currencyCode": "AED", "units": "36"}}
  },
  "convertedOtherRegionsPrice": {"usdPrice": {"currencyCode": "USD", "units": "9"},
                                 "eurPrice": {"currencyCode": "EUR", "units": "8"}},
  "regionVersion": {"version": " 2025/03 "}
})";

TEST(LoadMoneyTest, ReadsStrictlyAndKeepsTheValueAsDecoded) {
  testsupport::TempDir dir("money");
  auto money = LoadMoney("@" + dir.Write("price.json", R"({"currencyCode":" usd ","units":"09","nanos":5})"));
  ASSERT_TRUE(money.ok()) << money.error().Message();
  EXPECT_EQ(json(*money), R"({"currencyCode":" usd ","nanos":5,"units":"9"})");

  struct Case {
    std::string value, err;
  } cases[] = {
      {"  ", "empty json value"},
      {"@", "invalid @file path"},
      {R"({"currencyCode":"USD","units":9})", "json: invalid use of ,string struct tag"},
      {R"({"currencyCode":"USD","amount":"9"})", "json: unknown field \"amount\""},
      {R"({"currencyCode":"USD"} {"currencyCode":"EUR"})", "expected one JSON value"},
      {R"({"currencyCode":"  ","units":"9"})", "price currencyCode is required"},
      {R"({"units":"9"})", "price currencyCode is required"},
      {"null", "price currencyCode is required"},
  };
  for (const Case& tc : cases) {
    auto got = LoadMoney(tc.value);
    ASSERT_FALSE(got.ok()) << tc.value;
    EXPECT_TRUE(textx::HasPrefix(got.error().Message(), tc.err)) << tc.value << ": " << got.error().Message();
  }
  auto missing = LoadMoney("@" + dir.Join("none.json"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("none.json"), std::string::npos) << missing.error().Message();
}

TEST(RegionVersionTest, TrimmedAndRequired) {
  const Value answer = parse(kAnswer);
  ASSERT_TRUE(RegionVersion(&answer).ok());
  EXPECT_EQ(*RegionVersion(&answer), "2025/03");
  for (const char* text : {R"({})", R"({"regionVersion":{}})", R"({"regionVersion":{"version":"  "}})",
                           R"({"regionVersion":null,"convertedRegionPrices":{"US":{}}})"}) {
    const Value v = parse(text);
    auto got = RegionVersion(&v);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().Message(), "google Play did not return a regionVersion");
  }
  EXPECT_EQ(RegionVersion(nullptr).error().Message(), "google Play did not return a regionVersion");
}

TEST(SummaryTest, KeepsPricedRegionsSortedByCode) {
  auto s = Summary(parse(kAnswer));
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // BR takes its key; UK takes its trimmed regionCode; XX has no price; the blank one is dropped.
  EXPECT_EQ(json(ToJSON(*s)),
            R"({"regionVersion":"2025/03","regionCount":5,"regions":[)"
            R"({"regionCode":"AE","currencyCode":"AED"},{"regionCode":"BR","currencyCode":"BRL"},)"
            R"({"regionCode":"DE","currencyCode":"EUR"},{"regionCode":"GB","currencyCode":"GBP"},)"
            R"({"regionCode":"US","currencyCode":"USD"}],)"
            R"("otherRegionsPrices":{"eurPrice":{"currencyCode":"EUR","units":"8"},)"
            R"("usdPrice":{"currencyCode":"USD","units":"9"}}})");

  // Entries without prices pass the conversion's checks but give an empty summary.
  auto empty = Summary(parse(R"({"convertedRegionPrices":{"US":{"regionCode":"US"}},"regionVersion":{"version":"v"}})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json(ToJSON(*empty)), R"({"regionVersion":"v","regionCount":0,"regions":[]})");
  EXPECT_EQ(Summary(parse("{}")).error().Message(), "google Play did not return a regionVersion");
}

TEST(BuildersTest, OneConfigPerPricedRegionInKeyOrder) {
  const Value answer = parse(kAnswer);
  EXPECT_EQ(json(BasePlanRegionalConfigs(answer)),
            R"([{"regionCode":"AE","price":{"currencyCode":"AED","units":"36"},"newSubscriberAvailability":true},)"
            R"({"regionCode":"BR","price":{"currencyCode":"BRL","units":"50"},"newSubscriberAvailability":true},)"
            R"({"regionCode":"DE","price":{"currencyCode":"EUR","units":"10"},"newSubscriberAvailability":true},)"
            R"({"regionCode":"GB","price":{"currencyCode":"GBP","units":"8"},"newSubscriberAvailability":true},)"
            R"({"regionCode":"US","price":{"currencyCode":"USD","units":"9","nanos":990000000},)"
            R"("newSubscriberAvailability":true}])");
  auto other = OtherRegionsBasePlanConfig(answer);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(json(*other), R"({"usdPrice":{"currencyCode":"USD","units":"9"},"eurPrice":{"currencyCode":"EUR",)"
                          R"("units":"8"},"newSubscriberAvailability":true})");

  const Value otp = OneTimeProductRegionalConfigs(answer, "  ");
  ASSERT_EQ(otp.size(), 5u);
  EXPECT_EQ(json(otp[0]), R"({"regionCode":"AE","availability":"AVAILABLE","price":{"currencyCode":"AED","units":"36"}})");
  EXPECT_EQ(OneTimeProductRegionalConfigs(answer, " NO_LONGER_AVAILABLE ")[4].Get("availability").string_value(),
            "NO_LONGER_AVAILABLE");
  auto fresh = OneTimeProductNewRegionsConfig(&answer, "");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->Get("availability").string_value(), "AVAILABLE");
  EXPECT_EQ(json(fresh->Get("eurPrice")), R"({"currencyCode":"EUR","units":"8"})");

  // Without other-regions prices, or without an answer, there is no single configuration.
  const Value bare = parse(R"({"convertedRegionPrices":{"US":{"price":{"currencyCode":"USD"}}}})");
  EXPECT_FALSE(OtherRegionsBasePlanConfig(bare).has_value());
  EXPECT_FALSE(OneTimeProductNewRegionsConfig(&bare, "").has_value());
  EXPECT_FALSE(OneTimeProductNewRegionsConfig(nullptr, "").has_value());
  EXPECT_EQ(json(BasePlanRegionalConfigs(parse(R"({"convertedRegionPrices":{"US":{}}})"))), "[]");
}

}  // namespace
}  // namespace vantor::cli::monetizationpricing
