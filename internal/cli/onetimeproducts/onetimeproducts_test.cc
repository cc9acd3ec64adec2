#include "internal/cli/onetimeproducts/onetimeproducts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"

namespace vantor::cli::onetimeproducts {
namespace {

using jsonx::Value;
using leaf::kApps;
using leaf::RefusedCase;
using leaf::SentCase;
using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kPrice = R"({"currencyCode":"USD","units":"9","nanos":990000000})";

// Two purchase options, the first with stale regional prices that the conversion replaces;
// packageName and productId differ from the command line.
constexpr const char* kProduct = R"({
  "productId": "other", "packageName": "q",
  "listings": [{"languageCode": "en-US", "title": "Coins"}],
  "purchaseOptions": [
    {"purchaseOptionId": "buy", "buyOption": {"legacyCompatible": true},
     "regionalPricingAndAvailabilityConfigs": [{"regionCode": "FR", "availability": "AVAILABLE",
                                                "price": {"currencyCode": "EUR", "units": "1"}}]},
    {"purchaseOptionId": "rent", "rentOption": {"rentalPeriod": "P2D"}}
  ]
})";

class OneTimeProductsTest : public leaf::CatalogueTest {
 protected:
  OneTimeProductsTest() {
    env.WriteFile("otp.json", kProduct);
    env.WriteFile("price.json", kPrice);
  }

  // onetimeproducts <leaf> --package p, then args.
  static std::vector<std::string> otp(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(), {"onetimeproducts", word, "--package", "p"});
    return args;
  }

  RunResult Convert(std::vector<std::string> args) {
    std::vector<std::string> head = {"onetimeproducts",
                                     "create",
                                     "--package",
                                     "p",
                                     "--product-id",
                                     "coins_100",
                                     "--json",
                                     "@" + env.Path("otp.json"),
                                     "--auto-convert-regional-prices",
                                     "--base-price-json",
                                     "@" + env.Path("price.json")};
    head.insert(head.end(), args.begin(), args.end());
    return Run(head);
  }
};

TEST_F(OneTimeProductsTest, AutoConvertedCreateGivesEveryPurchaseOptionTheSamePrices) {
  RunResult r = Convert({});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Path, kApps + "p/pricing:convertRegionPrices");
  EXPECT_EQ(reqs[1].Method, "PATCH");
  EXPECT_EQ(reqs[1].Path, kApps + "p/onetimeproducts/coins_100");
  EXPECT_EQ(ownQuery(reqs[1].RawQuery),
            "allowMissing=true&regionsVersion.version=2025%2F03&updateMask=listings%2CpurchaseOptions");

  auto body = jsonx::Parse(reqs[1].Body);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(body->Get("packageName").string_value(), "p");
  EXPECT_EQ(body->Get("productId").string_value(), "coins_100");
  const Value& options = body->Get("purchaseOptions");
  ASSERT_EQ(options.size(), 2u);
  std::string regions;
  for (auto [region, currency] : {std::pair{"AE", "AED"}, std::pair{"DE", "EUR"}, std::pair{"US", "USD"}}) {
    regions += std::string(regions.empty() ? "" : ",") + R"({"availability":"AVAILABLE","price":{"currencyCode":")" +
               currency + R"(","nanos":990000000,"units":"9"},"regionCode":")" + region + R"("})";
  }
  for (const Value& option : options.items()) {
    EXPECT_EQ(jsonx::Marshal(option.Get("regionalPricingAndAvailabilityConfigs")), "[" + regions + "]");
    EXPECT_EQ(jsonx::Marshal(option.Get("newRegionsConfig")),
              R"({"availability":"AVAILABLE","eurPrice":{"currencyCode":"EUR","nanos":990000000,"units":"9"},)"
              R"("usdPrice":{"currencyCode":"USD","nanos":990000000,"units":"9"}})");
  }
  // Nothing else in the options changes.
  EXPECT_EQ(jsonx::Marshal(options[0].Get("buyOption")), R"({"legacyCompatible":true})");
  EXPECT_EQ(jsonx::Marshal(options[1].Get("rentOption")), R"({"rentalPeriod":"P2D"})");
  // The upsert created the product, which the fake answered with.
  EXPECT_NE(r.out.find(R"("productId":"coins_100")"), std::string::npos) << r.out;
  EXPECT_EQ(play.State().Get("monetization").Get("p").Get("oneTimeProducts").size(), 1u);
}

TEST_F(OneTimeProductsTest, AConversionWithoutOtherRegionsPricesRemovesNewRegionsConfig) {
  fake.On("POST", kApps + "p/pricing:convertRegionPrices")
      .Reply(FakeGoogle::JSON(R"({"regionVersion":{"version":"v7"},"convertedRegionPrices":{)"
                              R"("US":{"regionCode":"US","price":{"currencyCode":"USD","units":"9"}}}})"));
  env.WriteFile("otp.json", R"({"purchaseOptions":[{"purchaseOptionId":"buy","newRegionsConfig":)"
                            R"({"availability":"AVAILABLE"}}]})");
  RunResult r = Convert({"--regions-version", "  "});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Query.Get("regionsVersion.version"), "v7");
  EXPECT_EQ(reqs[1].Query.Get("updateMask"), "purchaseOptions");
  EXPECT_EQ(textx::TrimSpace(reqs[1].Body),
            R"({"packageName":"p","productId":"coins_100","purchaseOptions":[{"purchaseOptionId":"buy",)"
            R"("regionalPricingAndAvailabilityConfigs":[{"availability":"AVAILABLE","price":{"currencyCode":"USD",)"
            R"("units":"9"},"regionCode":"US"}]}]})");
}

TEST_F(OneTimeProductsTest, EachLeafSendsItsRequest) {
  ASSERT_FALSE(play.Seed(R"({"monetization":{"p":{"oneTimeProducts":[{"productId":"coins"}]}}})"));
  const std::string listing = R"({"listings":[{"languageCode":"en-US","title":"Coins"}])";
  ExpectSent({
      // create: an upsert whose mask comes from the JSON; an unknown key is dropped; the version
      // goes trimmed.
      {otp("create", {"--product-id", "coins", "--regions-version", " v1 ", "--json", listing + R"(,"tier":1})"}),
       "PATCH p/onetimeproducts/coins", "allowMissing=true&regionsVersion.version=v1&updateMask=listings",
       R"({"listings":[{"languageCode":"en-US","title":"Coins"}],"packageName":"p","productId":"coins"})"},
      // patch: the version as typed, allowMissing only with the switch.
      {otp("patch", {"--product-id", "coins", "--regions-version", " v1 ", "--json", R"({"offerTags":[{"tag":"a"}]})"}),
       "PATCH p/onetimeproducts/coins", "regionsVersion.version=+v1+&updateMask=offerTags",
       R"({"offerTags":[{"tag":"a"}],"packageName":"p","productId":"coins"})"},
      {otp("patch",
           {"--product-id", "gems", "--allow-missing", "--update-mask", " listings ", "--json", listing + "}"}),
       "PATCH p/onetimeproducts/gems", "allowMissing=true&updateMask=listings",
       R"({"listings":[{"languageCode":"en-US","title":"Coins"}],"packageName":"p","productId":"gems"})"},
      {otp("get", {"--product-id", "coins"}), "GET p/oneTimeProducts/coins"},
      {otp("list", {"--page-size", "0"}), "GET p/oneTimeProducts", "pageSize=0"},
      {otp("batch-get", {"--product-ids", "coins,gems"}), "GET p/oneTimeProducts:batchGet",
       "productIds=coins&productIds=gems"},
      {otp("batch-update", {"--json", R"({"requests":[{"oneTimeProduct":{"productId":"gems","packageName":"p"},)"
                                      R"("updateMask":"listings","allowMissing":true}]})"}),
       "POST p/oneTimeProducts:batchUpdate", "",
       R"({"requests":[{"allowMissing":true,"oneTimeProduct":{"packageName":"p","productId":"gems"},)"
       R"("updateMask":"listings"}]})"},
      {otp("batch-delete", {"--confirm", "--json", R"({"requests":[{"packageName":"p","productId":"gems"}]})"}),
       "POST p/oneTimeProducts:batchDelete", "", R"({"requests":[{"packageName":"p","productId":"gems"}]})",
       R"({"deleted":true})"},
      {otp("delete", {"--product-id", "coins", "--confirm"}), "DELETE p/oneTimeProducts/coins", "", "",
       R"({"deleted":true,"productId":"coins"})"},
  });
  EXPECT_FALSE(play.State().Has("monetization"));
}

TEST_F(OneTimeProductsTest, RefusalsComeBeforeAnyRequest) {
  const std::string convert = "--auto-convert-regional-prices";
  const std::string two = "@" + env.Path("otp.json");
  auto create = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"--product-id", "x"});
    return otp("create", args);
  };
  ExpectRefused({
      // The body and the conversion inputs are checked before the service.
      {create({"--json", R"({"productId":"x"})"}),
       "no updatable fields found in JSON; valid fields: listings, offerTags, purchaseOptions, "
       "restrictedPaymentCountries, taxAndComplianceSettings\n"},
      {create({"--json", "[1]"}), "invalid JSON object: "},
      {create({"--json", R"({"listings":"x"})"}), "invalid JSON: "},
      {create({"--json", two, convert, "--regions-version", "2025/03"}),
       "--regions-version cannot be used with --auto-convert-regional-prices; Google Play returns the matching "
       "regionVersion\n"},
      {create({"--json", R"({"purchaseOptions":[]})", convert, "--base-price-json", kPrice}),
       "--auto-convert-regional-prices requires at least one purchase option in --json\n"},
      {create({"--json", R"({"purchaseOptions":[null]})", convert, "--base-price-json", kPrice}),
       "invalid JSON: purchaseOptions[0] is null\n"},
      {create({"--json", two, convert}),
       "--base-price-json is required for --auto-convert-regional-prices: empty json value\n"},
      {otp("patch", {"--product-id", "x", "--json", R"({"Listings":[]})"}), "no updatable fields found in JSON"},
      {otp("get", {}), "--product-id is required\n"},
      {otp("delete", {"--product-id", "x"}), "--confirm is required\n"},
      {otp("batch-get", {"--product-ids", " "}), "--product-ids is required\n"},
      // Without --confirm a malformed body is not reported.
      {otp("batch-delete", {"--json", "{bad"}), "--confirm is required\n"},
      {otp("batch-update", {}), "--json is required\n"},
      // Batch bodies are read strictly, after the package name.
      {otp("batch-update", {"--json", R"({"requests":[{"oneTimeProduct":{"productId":"x","tier":1}}]})"}),
       "invalid JSON: json: unknown field \"tier\"", false},
  });
}

TEST_F(OneTimeProductsTest, DryRunPreviewsThePatchWithoutConverting) {
  RunResult r = Run({"--dry-run", "onetimeproducts", "create", "--package", "p", "--product-id", "coins_100", "--json",
                     "@" + env.Path("otp.json"), "--auto-convert-regional-prices", "--base-price-json", kPrice});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_TRUE(
      textx::HasPrefix(r.err,
                       "[DRY RUN] Regional prices are not converted in a dry run; the request below carries the "
                       "purchase options as given.\n[DRY RUN] PATCH " +
                           fake.BaseURL() + "androidpublisher/v3/applications/p/onetimeproducts/coins_100?"))
      << r.err;
  EXPECT_NE(r.err.find(R"("regionCode":"FR")"), std::string::npos) << r.err;
  EXPECT_TRUE(fake.Requests().empty());

  ExpectDryRun({
      {otp("delete", {"--product-id", "coins", "--confirm"}), R"({"deleted":true,"productId":"coins"})"},
      {otp("batch-delete", {"--confirm", "--json", R"({"requests":[]})"}), R"({"deleted":true})"},
  });
}

}  // namespace
}  // namespace vantor::cli::onetimeproducts
