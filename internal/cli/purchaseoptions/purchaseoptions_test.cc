#include "internal/cli/purchaseoptions/purchaseoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"
#include "internal/jsonx/encode.h"

namespace vantor::cli::purchaseoptions {
namespace {

class PurchaseOptionsTest : public leaf::CatalogueTest {
 protected:
  PurchaseOptionsTest() {
    EXPECT_FALSE(play.Seed(R"({"monetization":{"p":{
        "oneTimeProducts":[{"productId":"premium","purchaseOptions":[{"purchaseOptionId":"default"},
                                                                     {"purchaseOptionId":"legacy"}]}],
        "oneTimeProductOffers":[{"productId":"premium","purchaseOptionId":"legacy","offerId":"old"}]}}})"));
  }

  // purchase-options <leaf> --package p --product-id premium, then args.
  static std::vector<std::string> premium(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(), {"purchase-options", word, "--package", "p", "--product-id", "premium"});
    return args;
  }
};

TEST_F(PurchaseOptionsTest, BothLeavesSendTheBodyAsRead) {
  const std::string deactivate =
      R"({"requests":[{"deactivatePurchaseOptionRequest":{"packageName":"p","productId":"premium",)"
      R"("purchaseOptionId":"default"}}]})";
  const std::string remove =
      R"({"requests":[{"force":true,"packageName":"p","productId":"premium","purchaseOptionId":"legacy"}]})";
  ExpectSent({
      {premium("batch-update-states", {"--json", deactivate}),
       "POST p/oneTimeProducts/premium/purchaseOptions:batchUpdateStates", "", deactivate},
      {premium("batch-delete", {"--json", remove, "--confirm"}),
       "POST p/oneTimeProducts/premium/purchaseOptions:batchDelete", "", remove, R"({"deleted":true})"},
  });
  // The forced deletion took the option's offers with it.
  const jsonx::Value state = play.State();
  const jsonx::Value& catalogue = state.Get("monetization").Get("p");
  EXPECT_EQ(jsonx::Marshal(catalogue.Get("oneTimeProducts")),
            R"([{"packageName":"p","productId":"premium","purchaseOptions":[{"purchaseOptionId":"default",)"
            R"("state":"INACTIVE"}]}])");
  EXPECT_FALSE(catalogue.Has("oneTimeProductOffers"));
}

TEST_F(PurchaseOptionsTest, Refusals) {
  ExpectRefused({
      {{"purchase-options", "batch-update-states", "--json",
        R"({"requests":[{"activatePurchaseOptionRequest":)"
        R"({"productId":"premium"}}]})"},
       "--product-id is required\n"},
      {premium("batch-update-states", {}), "--json is required\n"},
      // --confirm comes before the body is read.
      {premium("batch-delete", {"--json", "{bad"}), "--confirm is required\n"},
      {premium("batch-delete", {"--json", R"({"requests":[{"purchaseOptionId":"x","tier":1}]})", "--confirm"}),
       "invalid JSON: json: unknown field \"tier\"", false},
  });
}

}  // namespace
}  // namespace vantor::cli::purchaseoptions
