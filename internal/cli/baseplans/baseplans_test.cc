#include "internal/cli/baseplans/baseplans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"
#include "internal/jsonx/encode.h"

namespace vantor::cli::baseplans {
namespace {

using leaf::RefusedCase;
using leaf::SentCase;

class BasePlansTest : public leaf::CatalogueTest {
 protected:
  BasePlansTest() {
    EXPECT_FALSE(play.Seed(R"({"monetization":{"p":{"subscriptions":[
        {"productId":"gold","basePlans":[{"basePlanId":"m"},{"basePlanId":"y"}]}]}}})"));
  }

  // baseplans <leaf> --package p --product-id gold, then args.
  static std::vector<std::string> gold(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(), {"baseplans", word, "--package", "p", "--product-id", "gold"});
    return args;
  }
};

TEST_F(BasePlansTest, EachLeafSendsItsRequest) {
  const std::string migration =
      R"({"regionalPriceMigrations":[{"regionCode":"US","oldestAllowedPriceVersionTime":"2024-01-01T00:00:00Z",)"
      R"("priceIncreaseType":"PRICE_INCREASE_TYPE_OPT_IN"}],"regionsVersion":{"version":"2025/03"}})";
  ExpectSent({
      {gold("activate", {"--base-plan-id", "m"}), "POST p/subscriptions/gold/basePlans/m:activate", "", "{}",
       R"({"basePlans":[{"basePlanId":"m","state":"ACTIVE"},{"basePlanId":"y"}],"packageName":"p","productId":"gold"})"},
      {gold("deactivate", {"--base-plan-id", "y"}), "POST p/subscriptions/gold/basePlans/y:deactivate", "", "{}"},
      // The body goes as read (members in name order): the tool adds no ids to it.
      {gold("migrate-prices", {"--base-plan-id", "m", "--json", migration}),
       "POST p/subscriptions/gold/basePlans/m:migratePrices", "",
       R"({"regionalPriceMigrations":[{"oldestAllowedPriceVersionTime":"2024-01-01T00:00:00Z",)"
       R"("priceIncreaseType":"PRICE_INCREASE_TYPE_OPT_IN","regionCode":"US"}],"regionsVersion":{"version":"2025/03"}})",
       "{}"},
      {gold("batch-update-states",
            {"--json", R"({"requests":[{"activateBasePlanRequest":{"productId":"other","basePlanId":"y"}}]})"}),
       "POST p/subscriptions/gold/basePlans:batchUpdateStates", "",
       R"({"requests":[{"activateBasePlanRequest":{"basePlanId":"y","productId":"other"}}]})"},
      {gold("batch-migrate-prices", {"--json", R"({"requests":[{"basePlanId":"m"}]})"}),
       "POST p/subscriptions/gold/basePlans:batchMigratePrices", "", R"({"requests":[{"basePlanId":"m"}]})"},
      {gold("delete", {"--base-plan-id", "m", "--confirm"}), "DELETE p/subscriptions/gold/basePlans/m", "", "",
       R"({"basePlanId":"m","deleted":true,"productId":"gold"})"},
  });
  EXPECT_EQ(jsonx::Marshal(play.State().Get("monetization").Get("p").Get("subscriptions")[0].Get("basePlans")),
            R"([{"basePlanId":"y","state":"ACTIVE"}])");
}

TEST_F(BasePlansTest, RefusalsComeInTheOrderOfTheChecks) {
  ExpectRefused({
      {{"baseplans", "activate"}, "--product-id is required\n"},
      {{"baseplans", "activate", "--product-id", "gold"}, "--base-plan-id is required\n"},
      {{"baseplans", "deactivate", "--product-id", "gold", "--base-plan-id", "  "}, "--base-plan-id is required\n"},
      {gold("delete", {"--base-plan-id", "m"}), "--confirm is required\n"},
      {gold("migrate-prices", {"--base-plan-id", "m"}), "--json is required\n"},
      {{"baseplans", "batch-migrate-prices", "--json", "{}"}, "--product-id is required\n"},
      {gold("batch-update-states", {}), "--json is required\n"},
      // A body is read only once the package name is known.
      {gold("migrate-prices", {"--base-plan-id", "m", "--json", R"({"foo":1})"}),
       "invalid JSON: json: unknown field \"foo\"", false},
      {{"baseplans", "migrate-prices", "--product-id", "gold", "--base-plan-id", "m", "--json", R"({"foo":1})"},
       "--package is required\n",
       false},
      {gold("batch-update-states", {"--json", R"({"requests":[]} {})"}), "invalid JSON: expected one JSON value\n",
       false},
  });
}

TEST_F(BasePlansTest, DryRunAnswersLocally) {
  ExpectDryRun({
      {gold("activate", {"--base-plan-id", "m"}), "{}"},
      {gold("delete", {"--base-plan-id", "m", "--confirm"}), R"({"basePlanId":"m","deleted":true,"productId":"gold"})"},
  });
}

}  // namespace
}  // namespace vantor::cli::baseplans
