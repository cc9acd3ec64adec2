#include "internal/cli/iap/iap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"
#include "internal/jsonx/parse.h"

namespace vantor::cli::iap {
namespace {

using testsupport::RunResult;

class IAPTest : public leaf::CatalogueTest {
 protected:
  IAPTest() {
    EXPECT_FALSE(play.Seed(R"({"monetization":{"p":{"inappproducts":[{"sku":"a"},{"sku":"b"},{"sku":"c"},
                                                                     {"sku":"s","status":"active"}]}}})"));
  }

  // iap <leaf> --package p, then args.
  static std::vector<std::string> iap(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(), {"iap", word, "--package", "p"});
    return args;
  }
};

TEST_F(IAPTest, EachLeafSendsItsRequest) {
  env.WriteFile("p.json", R"({"sku":"new","packageName":"q","purchaseType":"managedUser",)"
                          R"("defaultPrice":{"priceMicros":"990000","currency":"USD"}})");
  ExpectSent({
      // create keeps the SKU of the JSON; the package is the resolved one.
      {iap("create", {"--json", "@" + env.Path("p.json")}), "POST p/inappproducts", "autoConvertMissingPrices=true",
       R"({"defaultPrice":{"currency":"USD","priceMicros":"990000"},"packageName":"p","purchaseType":"managedUser",)"
       R"("sku":"new"})"},
      {iap("create", {"--auto-convert-prices=false", "--json", R"({"sku":"new2"})"}), "POST p/inappproducts", "",
       R"({"packageName":"p","sku":"new2"})"},
      // update and patch take the SKU of --sku, whatever the JSON says.
      {iap("update", {"--sku", "s", "--json", R"({"sku":"other","packageName":"q","status":"inactive"})"}),
       "PUT p/inappproducts/s", "autoConvertMissingPrices=true",
       R"({"packageName":"p","sku":"s","status":"inactive"})"},
      {iap("update", {"--sku", "t", "--allow-missing", "--auto-convert-prices=false", "--json", "{}"}),
       "PUT p/inappproducts/t", "allowMissing=true", R"({"packageName":"p","sku":"t"})"},
      {iap("patch", {"--sku", "s", "--latency-tolerance", "  ", "--json", R"({"status":"active"})"}),
       "PATCH p/inappproducts/s", "autoConvertMissingPrices=true",
       R"({"packageName":"p","sku":"s","status":"active"})"},
      {iap("patch", {"--sku", "s", "--latency-tolerance", " PRODUCT_UPDATE_LATENCY_TOLERANCE_LATENCY_TOLERANT ",
                     "--json", "{}"}),
       "PATCH p/inappproducts/s",
       "autoConvertMissingPrices=true&latencyTolerance=+PRODUCT_UPDATE_LATENCY_TOLERANCE_LATENCY_TOLERANT+",
       R"({"packageName":"p","sku":"s"})"},
      {iap("get", {"--sku", "s"}), "GET p/inappproducts/s", "", "",
       R"({"packageName":"p","sku":"s","status":"active"})"},
      {iap("batch-get", {"--skus", " a, b"}), "GET p/inappproducts:batchGet", "sku=a&sku=b"},
      // Each element wrapped in an update request, its package replaced, its SKU as given.
      {iap("batch-update", {"--allow-missing", "--json", R"([{"sku":"x","packageName":"q"}])"}),
       "POST p/inappproducts:batchUpdate", "",
       R"({"requests":[{"allowMissing":true,"autoConvertMissingPrices":true,"inappproduct":{"packageName":"p",)"
       R"("sku":"x"}}]})"},
      {iap("batch-update", {"--auto-convert-prices=false", "--json", "[]"}), "POST p/inappproducts:batchUpdate", "",
       "{}"},
      {iap("batch-delete", {"--skus", " a,b ,,c", "--confirm"}), "POST p/inappproducts:batchDelete", "",
       R"({"requests":[{"packageName":"p","sku":"a"},{"packageName":"p","sku":"b"},{"packageName":"p","sku":""},)"
       R"({"packageName":"p","sku":"c"}]})",
       R"({"deleted":true,"skus":["a","b","","c"]})"},
      {iap("delete", {"--sku", "s", "--confirm"}), "DELETE p/inappproducts/s", "", "", R"({"deleted":true,"sku":"s"})"},
  });
}

TEST_F(IAPTest, ListPagesByTokenPagination) {
  RunResult one = Run(iap("list", {"--max-results", "2"}));
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, R"({"inappproduct":[{"packageName":"p","sku":"a"},{"packageName":"p","sku":"b"}],)"
                     R"("tokenPagination":{"nextPageToken":"2"}})"
                     "\n");

  fake.ClearRequests();
  RunResult all = Run(iap("list", {"--max-results", "1", "--paginate"}));
  ASSERT_EQ(all.code, 0) << all.err;
  auto items = jsonx::Parse(all.out);
  ASSERT_TRUE(items.ok()) << all.out;
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[3].Get("sku").string_value(), "s");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(ownQuery(reqs[0].RawQuery), "maxResults=1");
  EXPECT_EQ(ownQuery(reqs[3].RawQuery), "maxResults=1&token=3");

  RunResult none = Run({"iap", "list", "--package", "empty", "--paginate"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");
}

TEST_F(IAPTest, RefusalsComeInTheOrderOfTheTable) {
  ExpectRefused({
      {iap("get", {}), "--sku is required\n"},
      {iap("update", {"--json", "{}"}), "--sku is required\n"},
      {iap("patch", {"--sku", "s"}), "--json is required\n"},
      {iap("create", {"--json", " "}), "--json is required\n"},
      {iap("delete", {"--sku", "s"}), "--confirm is required\n"},
      {iap("batch-delete", {"--skus", "a"}), "--confirm is required\n"},
      {iap("batch-get", {"--skus", "  "}), "--skus is required\n"},
      // Bodies are read strictly once the package name is known; nothing is half-built.
      {iap("create", {"--json", R"({"sku":"x","tier":1})"}), "invalid JSON: json: unknown field \"tier\"", false},
      {iap("batch-update", {"--json", R"([{"sku":"x"},null])"}), "invalid JSON: element 1 is null\n", false},
      {iap("batch-update", {"--json", R"({"sku":"x"})"}), "invalid JSON: ", false},
  });
}

TEST_F(IAPTest, DryRunAnswersWritesLocallyAndStillReads) {
  ExpectDryRun({
      {iap("delete", {"--sku", "x", "--confirm"}), R"({"deleted":true,"sku":"x"})"},
      {iap("batch-delete", {"--skus", "a,b", "--confirm"}), R"({"deleted":true,"skus":["a","b"]})"},
      {iap("create", {"--json", R"({"sku":"x"})"}), "{}"},
  });
  RunResult get = Run({"--dry-run", "iap", "get", "--package", "p", "--sku", "s"});
  EXPECT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(APIRequests().size(), 1u);
}

}  // namespace
}  // namespace vantor::cli::iap
