#include "internal/cli/pricing/pricing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::pricing {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kConvertPath = kApps + "p/pricing:convertRegionPrices";
constexpr const char* kPrice = R"({"currencyCode":"USD","units":"9","nanos":990000000})";

class PricingTest : public leaf::PlayCommandTest {
 protected:
  RunResult RegionsVersion(const std::string& price, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"pricing", "regions-version", "--package", "p", "--price-json", price};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  testsupport::FakePlay play{fake};
};

TEST_F(PricingTest, RegionsVersionPrintsTheSummaryOfTheConversion) {
  RunResult r = RegionsVersion(kPrice);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"regionVersion":"2025/03","regionCount":3,"regions":[{"regionCode":"AE","currencyCode":"AED"},)"
            R"({"regionCode":"DE","currencyCode":"EUR"},{"regionCode":"US","currencyCode":"USD"}],)"
            R"("otherRegionsPrices":{"eurPrice":{"currencyCode":"EUR","nanos":990000000,"units":"9"},)"
            R"("usdPrice":{"currencyCode":"USD","nanos":990000000,"units":"9"}}})"
            "\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, kConvertPath);
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body), R"({"price":{"currencyCode":"USD","nanos":990000000,"units":"9"}})");

  // The tax category code goes out trimmed, and not at all when blank.
  for (auto [tax, member] : {std::pair{" SPORTS ", R"(,"productTaxCategoryCode":"SPORTS"})"}, std::pair{"  ", "}"}}) {
    fake.ClearRequests();
    ASSERT_EQ(RegionsVersion(kPrice, {"--product-tax-category-code", tax}).code, 0);
    EXPECT_EQ(textx::TrimSpace(APIRequests().at(0).Body),
              R"({"price":{"currencyCode":"USD","nanos":990000000,"units":"9"})" + std::string(member));
  }

  // No table renderer: table output is the indented JSON.
  RunResult table = RegionsVersion(kPrice, {"--output", "table"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_TRUE(textx::HasPrefix(table.out, "{\n  \"regionVersion\": \"2025/03\",\n")) << table.out;
}

TEST_F(PricingTest, BadPricesAreRefusedWithoutARequest) {
  struct Case {
    std::string price, err;
  } cases[] = {
      {R"({"currencyCode":"USD","units":9})", "Error: invalid --price-json: json: invalid use of ,string struct tag"},
      {R"({"currencyCode":"USD","units":"9","cents":1})", "Error: invalid --price-json: json: unknown field \"cents\""},
      {R"({"currencyCode":"USD"} {"currencyCode":"EUR"})", "Error: invalid --price-json: expected one JSON value\n"},
      {"@", "Error: invalid --price-json: invalid @file path\n"},
      {"@" + env.Path("missing.json"), "Error: invalid --price-json: open "},
      {R"({"currencyCode":"   ","units":"9"})", "Error: invalid --price-json: price currencyCode is required\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = RegionsVersion(tc.price);
    EXPECT_EQ(r.code, 1) << tc.price;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasPrefix(r.err, tc.err)) << tc.price << ": " << r.err;
  }
  EXPECT_TRUE(APIRequests().empty());

  // The price is read after the service and the package.
  RunResult no_package = Run({"pricing", "regions-version", "--price-json", "{bad"});
  EXPECT_EQ(no_package.err, "Error: --package is required\n");
  RunResult no_price = Run({"pricing", "regions-version", "--package", "p", "--price-json", " "});
  EXPECT_EQ(no_price.err, "Error: --price-json is required\n");
  runner.UnsetEnv("VANTOR_OAUTH_TOKEN_PATH");
  EXPECT_EQ(RegionsVersion(R"({"currencyCode":" "})").code, 3);
}

TEST_F(PricingTest, AnswersAreCheckedVersionFirst) {
  struct Case {
    std::string answer, want;  // want: the error, or the regions of the summary
    int code;
  } cases[] = {
      {R"({"convertedRegionPrices":{"US":{"regionCode":"US","price":{"currencyCode":"USD"}}}})",
       "Error: google Play did not return a regionVersion\n", 1},
      {R"({"regionVersion":{"version":"  "},"convertedRegionPrices":{"US":{"price":{"currencyCode":"USD"}}}})",
       "Error: google Play did not return a regionVersion\n", 1},
      {R"({})", "Error: google Play did not return a regionVersion\n", 1},
      {R"({"regionVersion":{"version":"v1"},"convertedRegionPrices":{}})",
       "Error: google Play returned no converted region prices\n", 1},
      {R"({"regionVersion":{"version":"v1"},"convertedRegionPrices":{"BR":{"regionCode":"","price":{"currencyCode":"BRL"}}}})",
       R"("regions":[{"regionCode":"BR","currencyCode":"BRL"}])", 0},
  };
  for (const Case& tc : cases) {
    fake.On("POST", kConvertPath).Reply(FakeGoogle::JSON(tc.answer));
    RunResult r = RegionsVersion(kPrice);
    EXPECT_EQ(r.code, tc.code) << tc.answer << ": " << r.err;
    EXPECT_EQ(tc.code == 0 ? r.out.find(tc.want) != std::string::npos : r.err == tc.want, true)
        << tc.answer << ": " << r.out << r.err;
  }
  // API failures keep their status for the exit code.
  fake.On("POST", kConvertPath).Reply(FakeGoogle::GoogleError(404, "Package not found: p."));
  RunResult missing = RegionsVersion(kPrice);
  EXPECT_EQ(missing.code, 4) << missing.err;
  EXPECT_TRUE(textx::HasPrefix(missing.err, "Error: googleapi: Error 404: Package not found: p.")) << missing.err;
}

TEST_F(PricingTest, ConvertPrintsTheAnswerUnchecked) {
  RunResult r = Run({"pricing", "convert", "--package", "p", "--json", R"({"price":{"currencyCode":"USD","units":"1"}})"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.out, R"({"convertedOtherRegionsPrice":{"eurPrice":{"currencyCode":"EUR","units":"1"},)"))
      << r.out;
  EXPECT_NE(r.out.find(R"("regionVersion":{"version":" 2025/03 "})"), std::string::npos) << r.out;
  EXPECT_EQ(textx::TrimSpace(APIRequests().at(0).Body), R"({"price":{"currencyCode":"USD","units":"1"}})");

  // Neither a version nor prices are required of the answer, nor a price of the request.
  fake.On("POST", kConvertPath).Reply(FakeGoogle::JSON(R"({"convertedRegionPrices":{}})"));
  fake.ClearRequests();
  RunResult bare = Run({"pricing", "convert", "--package", "p", "--json", "{}"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out, "{}\n");
  EXPECT_EQ(textx::TrimSpace(APIRequests().at(0).Body), "{}");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"--package", "p"}, "Error: --json is required\n"},
      {{"--json", "{bad"}, "Error: --package is required\n"},
      {{"--package", "p", "--json", R"({"price":{},"region":"US"})"}, "Error: invalid JSON: json: unknown field \"region\""},
      {{"--package", "p", "--json", "{} {}"}, "Error: invalid JSON: expected one JSON value\n"},
  };
  fake.ClearRequests();
  for (const Case& tc : refusals) {
    std::vector<std::string> args = {"pricing", "convert"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult failed = Run(args);
    EXPECT_EQ(failed.code, 1) << tc.err;
    EXPECT_TRUE(textx::HasPrefix(failed.err, tc.err)) << failed.err;
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(PricingTest, DryRun) {
  RunResult convert = Run({"--dry-run", "pricing", "convert", "--package", "p", "--json", R"({"price":{"currencyCode":"USD"}})"});
  ASSERT_EQ(convert.code, 0) << convert.err;
  EXPECT_EQ(convert.out, "{}\n");
  EXPECT_NE(convert.err.find("[DRY RUN] No changes were made."), std::string::npos) << convert.err;

  // regions-version cannot summarise the layer's empty answer, and says why before any request.
  RunResult rv = Run({"--dry-run", "pricing", "regions-version", "--package", "p", "--price-json", kPrice});
  EXPECT_EQ(rv.code, 1);
  EXPECT_EQ(rv.out, "");
  EXPECT_EQ(rv.err, "Error: pricing regions-version needs Google Play's conversion answer; run it without --dry-run\n");
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(PricingTest, GroupUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"pricing"}, {"pricing", "frob"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(textx::HasPrefix(r.err, "USAGE\n  vantor pricing <subcommand> [flags]\n")) << r.err;
    EXPECT_NE(r.err.find("  convert          Convert a price to region-specific prices.\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Run({"pricing", "convert", "--output", "table", "--pretty", "--json", "{}"}).err,
            "Error: --pretty is only valid with JSON output\n");
}

}  // namespace
}  // namespace vantor::cli::pricing
