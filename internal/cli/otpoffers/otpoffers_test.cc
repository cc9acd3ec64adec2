#include "internal/cli/otpoffers/otpoffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"

namespace vantor::cli::otpoffers {
namespace {

const std::string kOffers = "p/oneTimeProducts/premium/purchaseOptions/default/offers";

class OTPOffersTest : public leaf::CatalogueTest {
 protected:
  OTPOffersTest() {
    EXPECT_FALSE(play.Seed(R"({"monetization":{"p":{
        "oneTimeProducts":[{"productId":"premium","purchaseOptions":[{"purchaseOptionId":"default"}]}],
        "oneTimeProductOffers":[{"productId":"premium","purchaseOptionId":"default","offerId":"launch"},
                                {"productId":"premium","purchaseOptionId":"default","offerId":"preorder"}]}}})"));
  }

  // otp-offers <leaf> --package p --product-id premium --purchase-option-id default, then args.
  static std::vector<std::string> option(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"otp-offers", word, "--package", "p", "--product-id", "premium", "--purchase-option-id", "default"});
    return args;
  }
};

TEST_F(OTPOffersTest, EachLeafSendsItsRequest) {
  const std::string launch =
      R"({"offerId":"launch","packageName":"p","productId":"premium","purchaseOptionId":"default"})";
  const std::string get = R"({"requests":[)" + launch + "]}";
  const std::string update =
      R"({"requests":[{"oneTimeProductOffer":{"offerId":"launch","offerTags":[{"tag":"x"}],)"
      R"("packageName":"p","productId":"premium","purchaseOptionId":"default"},)"
      R"("regionsVersion":{"version":"2025/03"},"updateMask":"oneTimeProductOffer.offerTags"}]})";
  const std::string states = R"({"requests":[{"cancelOneTimeProductOfferRequest":)" + launch + "}]}";
  ExpectSent({
      {option("list", {"--page-size", "5"}), "GET " + kOffers, "pageSize=5"},
      {option("activate", {"--offer-id", "launch"}), "POST " + kOffers + "/launch:activate", "", "{}",
       R"({"offerId":"launch","packageName":"p","productId":"premium","purchaseOptionId":"default","state":"ACTIVE"})"},
      {option("deactivate", {"--offer-id", "launch"}), "POST " + kOffers + "/launch:deactivate", "", "{}"},
      {option("cancel", {"--offer-id", "preorder"}), "POST " + kOffers + "/preorder:cancel", "", "{}"},
      {option("batch-get", {"--json", get}), "POST " + kOffers + ":batchGet", "", get},
      {option("batch-update", {"--json", update}), "POST " + kOffers + ":batchUpdate", "", update},
      {option("batch-update-states", {"--json", states}), "POST " + kOffers + ":batchUpdateStates", "", states},
      {option("batch-delete", {"--json", get, "--confirm"}), "POST " + kOffers + ":batchDelete", "", get,
       R"({"deleted":true})"},
      // No offers left under another option: the walk prints null.
      {{"otp-offers", "list", "--package", "p", "--product-id", "premium", "--purchase-option-id", "other",
        "--paginate"},
       "GET p/oneTimeProducts/premium/purchaseOptions/other/offers",
       "pageSize=100",
       "",
       "null"},
  });
}

TEST_F(OTPOffersTest, RefusalsComeInTheOrderOfTheChecks) {
  ExpectRefused({
      {{"otp-offers", "activate", "--offer-id", "f"}, "--product-id is required\n"},
      {{"otp-offers", "list", "--product-id", "x"}, "--purchase-option-id is required\n"},
      {{"otp-offers", "activate", "--product-id", "x", "--purchase-option-id", "o"}, "--offer-id is required\n"},
      {option("batch-get", {}), "--json is required\n"},
      // --confirm comes before the body is read.
      {option("batch-delete", {"--json", "{bad"}), "--confirm is required\n"},
      {option("batch-update-states", {"--json", R"({"requests":[]} {})"}), "invalid JSON: expected one JSON value\n",
       false},
      {option("batch-update", {"--json", R"({"requests":[{"tier":1}]})"}), "invalid JSON: json: unknown field \"tier\"",
       false},
  });
}

TEST_F(OTPOffersTest, DryRunAnswersEveryPostLocally) {
  ExpectDryRun({
      {option("activate", {"--offer-id", "launch"}), "{}"},
      {option("batch-get", {"--json", R"({"requests":[]})"}), "{}"},
      {option("batch-delete", {"--json", R"({"requests":[]})", "--confirm"}), R"({"deleted":true})"},
  });
}

}  // namespace
}  // namespace vantor::cli::otpoffers
