#include "internal/cli/subscriptions/subscriptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::subscriptions {
namespace {

using jsonx::Value;
using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kSubs = kApps + "p/subscriptions";
constexpr const char* kPrice = R"({"currencyCode":"USD","units":"9","nanos":990000000})";

// Two base plans; the first carries stale prices and both an other-regions configuration that
// the conversion replaces; productId and packageName differ from the command line.
constexpr const char* kSubscription = R"({
  "productId": "other", "packageName": "q",
  "listings": [{"languageCode": "en-US", "title": "Gold"}],
  "basePlans": [
    {"basePlanId": "monthly", "autoRenewingBasePlanType": {"billingPeriodDuration": "P1M"},
     "regionalConfigs": [{"regionCode": "FR", "price": {"currencyCode": "EUR", "units": "1"}}],
     "otherRegionsConfig": {"usdPrice": {"currencyCode": "USD", "units": "1"}}},
    {"basePlanId": "yearly", "autoRenewingBasePlanType": {"billingPeriodDuration": "P1Y"}}
  ]
})";

Value parse(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

std::string json(const Value& v) { return jsonx::Marshal(v, false); }

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class SubscriptionsTest : public leaf::PlayCommandTest {
 protected:
  SubscriptionsTest() {
    env.WriteFile("sub.json", kSubscription);
    env.WriteFile("price.json", kPrice);
  }

  // subscriptions create --package p --product-id gold --json @sub.json, then args.
  RunResult Create(const std::vector<std::string>& args) {
    return Run(with(
        {"subscriptions", "create", "--package", "p", "--product-id", "gold", "--json", "@" + env.Path("sub.json")},
        args));
  }

  void SeedProducts(const std::vector<std::string>& ids) {
    std::string subs;
    for (const std::string& id : ids) subs += std::string(subs.empty() ? "" : ",") + R"({"productId":")" + id + R"("})";
    ASSERT_FALSE(play.Seed(R"({"monetization":{"p":{"subscriptions":[)" + subs + "]}}}"));
  }

  testsupport::FakePlay play{fake};
};

TEST_F(SubscriptionsTest, AutoConvertedCreateGivesEveryBasePlanTheSamePrices) {
  RunResult r = Create({"--auto-convert-regional-prices", "--base-price-json", "@" + env.Path("price.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Path, kApps + "p/pricing:convertRegionPrices");
  EXPECT_EQ(reqs[1].Method, "POST");
  EXPECT_EQ(reqs[1].Path, kSubs);
  EXPECT_EQ(reqs[1].RawQuery, "alt=json&prettyPrint=false&productId=gold&regionsVersion.version=2025%2F03");

  const Value body = parse(reqs[1].Body);
  EXPECT_EQ(body.Get("packageName").string_value(), "p");
  EXPECT_EQ(body.Get("productId").string_value(), "gold");
  const Value& plans = body.Get("basePlans");
  ASSERT_EQ(plans.size(), 2u);
  const std::string money = R"("price":{"currencyCode":"%s","nanos":990000000,"units":"9"})";
  std::string regions;
  for (auto [region, currency] : {std::pair{"AE", "AED"}, std::pair{"DE", "EUR"}, std::pair{"US", "USD"}}) {
    regions += std::string(regions.empty() ? "" : ",") + R"({"newSubscriberAvailability":true,)" +
               textx::Sprintf(money, currency) + R"(,"regionCode":")" + region + R"("})";
  }
  const std::string other =
      R"({"eurPrice":{"currencyCode":"EUR","nanos":990000000,"units":"9"},"newSubscriberAvailability":true,)"
      R"("usdPrice":{"currencyCode":"USD","nanos":990000000,"units":"9"}})";
  for (const Value& plan : plans.items()) {
    EXPECT_EQ(json(plan.Get("regionalConfigs")), "[" + regions + "]");
    EXPECT_EQ(json(plan.Get("otherRegionsConfig")), other);
  }
  // Nothing else in the base plans changes.
  EXPECT_EQ(json(plans[1].Get("autoRenewingBasePlanType")), R"({"billingPeriodDuration":"P1Y"})");
  EXPECT_EQ(plans[0].Get("basePlanId").string_value(), "monthly");
  // The fake stored what was sent and answered with it.
  EXPECT_NE(r.out.find(R"("productId":"gold")"), std::string::npos) << r.out;
  EXPECT_EQ(play.State().Get("monetization").Get("p").Get("subscriptions").size(), 1u);
}

TEST_F(SubscriptionsTest, AConversionWithoutOtherRegionsPricesRemovesThemFromEveryPlan) {
  fake.On("POST", kApps + "p/pricing:convertRegionPrices")
      .Reply(FakeGoogle::JSON(R"({"regionVersion":{"version":"v7"},"convertedRegionPrices":{)"
                              R"("US":{"regionCode":"US","price":{"currencyCode":"USD","units":"9"}}}})"));
  RunResult r = Create({"--auto-convert-regional-prices", "--base-price-json", kPrice, "--regions-version", "   ",
                        "--product-tax-category-code", " T1 "});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].Body.find(R"("productTaxCategoryCode":"T1")"), std::string::npos) << reqs[0].Body;
  EXPECT_EQ(reqs[1].Query.Get("regionsVersion.version"), "v7");
  const Value body = parse(reqs[1].Body);
  for (const Value& plan : body.Get("basePlans").items()) {
    EXPECT_FALSE(plan.Has("otherRegionsConfig")) << reqs[1].Body;
    EXPECT_EQ(plan.Get("regionalConfigs").size(), 1u);
  }

  // A failed conversion ends the create before its request.
  fake.On("POST", kApps + "p/pricing:convertRegionPrices").Reply(FakeGoogle::JSON("{}"));
  fake.ClearRequests();
  RunResult failed = Create({"--auto-convert-regional-prices", "--base-price-json", kPrice});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "Error: google Play did not return a regionVersion\n");
  EXPECT_EQ(APIRequests().size(), 1u);
}

TEST_F(SubscriptionsTest, CreateRefusalsComeBeforeAnyRequest) {
  const std::string convert = "--auto-convert-regional-prices";
  struct Case {
    std::string json;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"@sub",
       {convert, "--base-price-json", kPrice, "--regions-version", "2025/03"},
       "Error: --regions-version cannot be used with --auto-convert-regional-prices; Google Play returns the matching "
       "regionVersion\n"},
      // The base-plan count is checked before the base price.
      {R"({"basePlans":[]})",
       {convert},
       "Error: --auto-convert-regional-prices requires at least one base plan in --json\n"},
      {R"({"listings":[]})",
       {convert, "--base-price-json", kPrice},
       "Error: --auto-convert-regional-prices requires at least one base plan in --json\n"},
      {"@sub",
       {convert},
       "Error: --base-price-json is required for --auto-convert-regional-prices: empty json value\n"},
      {"@sub",
       {convert, "--base-price-json", R"({"currencyCode":"USD","units":9})"},
       "Error: --base-price-json is required for --auto-convert-regional-prices: json: invalid use of ,string"},
      {R"({"basePlans":[{"basePlanId":"m"},null]})",
       {convert, "--base-price-json", kPrice},
       "Error: invalid JSON: basePlans[1] is null\n"},
      {R"({"productId":"x","tier":1})", {}, "Error: invalid JSON: json: unknown field \"tier\""},
      {R"({"productId":"x"} {})", {}, "Error: invalid JSON: expected one JSON value\n"},
      {"  ", {}, "Error: --json is required\n"},
  };
  // No credentials: every refusal comes before the service is built.
  runner.UnsetEnv("VANTOR_OAUTH_TOKEN_PATH");
  for (const Case& tc : cases) {
    const std::string body = tc.json == "@sub" ? "@" + env.Path("sub.json") : tc.json;
    RunResult r =
        Run(with({"subscriptions", "create", "--package", "p", "--product-id", "gold", "--json", body}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.err << r.err;
    EXPECT_TRUE(textx::HasPrefix(r.err, tc.err)) << r.err;
  }
  EXPECT_EQ(Run({"subscriptions", "create", "--package", "p", "--json", "{}"}).err,
            "Error: --product-id is required\n");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SubscriptionsTest, CreateWithoutConversionSendsTheBodyAsGiven) {
  // A malformed base price is not read without the switch; the version goes out trimmed.
  RunResult r = Run({"subscriptions", "create", "--package", "p", "--product-id", "gold", "--json",
                     R"({"productId":"x","listings":[{"languageCode":"en-US","title":"Gold"}],"basePlans":[null]})",
                     "--base-price-json", "{bad", "--regions-version", " 2025/03 "});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query.Get("regionsVersion.version"), "2025/03");
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body),
            R"({"basePlans":[null],"listings":[{"languageCode":"en-US","title":"Gold"}],"packageName":"p",)"
            R"("productId":"gold"})");
}

TEST_F(SubscriptionsTest, UpdateSettlesTheMaskBeforeReadingTheBody) {
  SeedProducts({"gold"});
  struct Case {
    std::vector<std::string> args;
    std::string query, body;
  } cases[] = {
      {{"--json", R"({"listings":[],"archived":true})"},
       "updateMask=listings",
       R"({"archived":true,"packageName":"p","productId":"gold"})"},
      // Lenient: an unknown key is dropped when another key names the mask.
      {{"--json", R"({"listings":[{"languageCode":"en-US","title":"G"}],"tier":1})"},
       "updateMask=listings",
       R"({"listings":[{"languageCode":"en-US","title":"G"}],"packageName":"p","productId":"gold"})"},
      {{"--json", R"({"Listings":[]})", "--update-mask", " listings,basePlans "},
       "updateMask=listings%2CbasePlans",
       ""},
      {{"--json", R"({"basePlans":[]})", "--allow-missing", "--regions-version", " v1 "},
       "allowMissing=true&alt=json&prettyPrint=false&regionsVersion.version=+v1+&updateMask=basePlans",
       ""},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(with({"subscriptions", "update", "--package", "p", "--product-id", "gold"}, tc.args));
    ASSERT_EQ(r.code, 0) << tc.args[1] << ": " << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, "PATCH");
    EXPECT_EQ(reqs[0].Path, kSubs + "/gold");
    EXPECT_NE(reqs[0].RawQuery.find(tc.query), std::string::npos) << reqs[0].RawQuery;
    if (!tc.body.empty()) {
      EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body);
    }
  }

  struct Refusal {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"--json", R"({"Listings":[]})"},
       "Error: no updatable fields found in JSON; valid fields: basePlans, listings, restrictedPaymentCountries, "
       "taxAndComplianceSettings\n"},
      {{"--json", "[1]"}, "Error: invalid JSON object: "},
      {{"--json", "[1]", "--update-mask", "listings"}, "Error: invalid JSON: "},
      {{"--json", "@"}, "Error: invalid JSON: invalid @file path\n"},
      {{"--update-mask", "listings"}, "Error: --json is required\n"},
  };
  fake.ClearRequests();
  runner.UnsetEnv("VANTOR_OAUTH_TOKEN_PATH");
  for (const Refusal& tc : refusals) {
    RunResult r = Run(with({"subscriptions", "update", "--package", "p", "--product-id", "gold"}, tc.args));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(textx::HasPrefix(r.err, tc.err)) << r.err;
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(SubscriptionsTest, ListOnePageOrAllPages) {
  SeedProducts({"a", "b", "c", "d", "e"});
  RunResult one = Run({"subscriptions", "list", "--package", "p", "--page-size", "2"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, R"({"nextPageToken":"2","subscriptions":[{"packageName":"p","productId":"a"},)"
                     R"({"packageName":"p","productId":"b"}]})"
                     "\n");

  fake.ClearRequests();
  RunResult all = Run({"subscriptions", "list", "--package", "p", "--page-size", "2", "--paginate"});
  ASSERT_EQ(all.code, 0) << all.err;
  const Value items = parse(all.out);
  ASSERT_EQ(items.size(), 5u) << all.out;
  EXPECT_EQ(items[4].Get("productId").string_value(), "e");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].RawQuery, "alt=json&pageSize=2&prettyPrint=false");
  EXPECT_EQ(reqs[2].RawQuery, "alt=json&pageSize=2&pageToken=4&prettyPrint=false");

  // No items at all print null; the page size is sent unchecked and showArchived only when on.
  RunResult none =
      Run({"subscriptions", "list", "--package", "empty", "--paginate", "--page-size", "0", "--show-archived"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");
  EXPECT_EQ(APIRequests().back().RawQuery, "alt=json&pageSize=0&prettyPrint=false&showArchived=true");
}

TEST_F(SubscriptionsTest, ARepeatedPageTokenStopsTheWalk) {
  fake.On("GET", kSubs).Reply(FakeGoogle::JSON(R"({"subscriptions":[{"productId":"a"}],"nextPageToken":"t"})"));
  RunResult r = Run({"subscriptions", "list", "--package", "p", "--paginate"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: pagination stopped: repeated page token after 2 pages\n");
  EXPECT_EQ(APIRequests().size(), 2u);
}

TEST_F(SubscriptionsTest, GetBatchGetBatchUpdate) {
  SeedProducts({"gold", "silver"});
  RunResult get = Run({"subscriptions", "get", "--package", "p", "--product-id", "gold"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, R"({"packageName":"p","productId":"gold"})"
                     "\n");
  EXPECT_EQ(Run({"subscriptions", "get", "--package", "p", "--product-id", "none"}).code, 4);

  // Split raw at every comma: blanks stay, an empty id is asked for.
  fake.ClearRequests();
  RunResult batch = Run({"subscriptions", "batch-get", "--package", "p", "--product-ids", "gold,silver"});
  ASSERT_EQ(batch.code, 0) << batch.err;
  EXPECT_EQ(parse(batch.out).Get("subscriptions").size(), 2u);
  Run({"subscriptions", "batch-get", "--package", "p", "--product-ids", "a, b,,c"});
  const auto asked = APIRequests();
  ASSERT_FALSE(asked.empty());
  const std::vector<std::string>* ids = asked.back().Query.Find("productIds");
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", " b", "", "c"}));

  // The batch body goes out as read: nothing filled in.
  fake.ClearRequests();
  const std::string request =
      R"({"requests":[{"subscription":{"packageName":"p","productId":"gold","listings":[{"languageCode":"en-US",)"
      R"("title":"G"}]},"updateMask":"listings","allowMissing":false}]})";
  RunResult update = Run({"subscriptions", "batch-update", "--package", "p", "--json", request});
  ASSERT_EQ(update.code, 0) << update.err;
  EXPECT_EQ(textx::TrimSpace(APIRequests().at(0).Body),
            R"({"requests":[{"subscription":{"listings":[{"languageCode":"en-US","title":"G"}],"packageName":"p",)"
            R"("productId":"gold"},"updateMask":"listings"}]})");
  RunResult unknown =
      Run({"subscriptions", "batch-update", "--package", "p", "--json", R"({"requests":[{"subscription":{"x":1}}]})"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(textx::HasPrefix(unknown.err, "Error: invalid JSON: json: unknown field \"x\"")) << unknown.err;
  EXPECT_EQ(Run({"subscriptions", "batch-get", "--package", "p", "--product-ids", " "}).err,
            "Error: --product-ids is required\n");
}

// A base plan's type answered as an empty object is printed and sent back by an update.
TEST_F(SubscriptionsTest, EmptyObjectsArePrintedAndSentBack) {
  const std::string sub =
      R"({"basePlans":[{"autoRenewingBasePlanType":{},"basePlanId":"m","state":"ACTIVE"}],"packageName":"p",)"
      R"("productId":"gold"})";
  fake.On("GET", kSubs + "/gold").Reply(FakeGoogle::JSON(sub));
  RunResult get = Run({"subscriptions", "get", "--package", "p", "--product-id", "gold"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, sub + "\n");

  env.WriteFile("got.json", get.out);
  fake.On("PATCH", kSubs + "/gold").Reply(FakeGoogle::JSON(sub));
  fake.ClearRequests();
  RunResult update = Run({"subscriptions", "update", "--package", "p", "--product-id", "gold", "--json",
                          "@" + env.Path("got.json"), "--update-mask", "basePlans"});
  ASSERT_EQ(update.code, 0) << update.err;
  ASSERT_EQ(APIRequests().size(), 1u);
  EXPECT_EQ(textx::TrimSpace(APIRequests()[0].Body), sub);
}

TEST_F(SubscriptionsTest, DeleteNeedsConfirmAndPrintsTheDeletion) {
  SeedProducts({"gold"});
  RunResult refused = Run({"subscriptions", "delete", "--package", "p", "--product-id", "gold"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: --confirm is required\n");
  EXPECT_TRUE(APIRequests().empty());

  RunResult r = Run({"subscriptions", "delete", "--package", "p", "--product-id", "gold", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"deleted":true,"productId":"gold"})"
                   "\n");
  EXPECT_EQ(APIRequests().at(0).Method, "DELETE");
  EXPECT_FALSE(play.State().Has("monetization"));

  RunResult dry = Run({"--dry-run", "subscriptions", "delete", "--package", "p", "--product-id", "gold", "--confirm"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, R"({"deleted":true,"productId":"gold"})"
                     "\n");
  EXPECT_NE(dry.err.find("[DRY RUN] No changes were made."), std::string::npos);
  EXPECT_EQ(APIRequests().size(), 1u);
}

TEST_F(SubscriptionsTest, ArchiveAlwaysFailsAndIsNotListed) {
  RunResult r = Run({"subscriptions", "archive", "--product-id", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: subscription archiving is not supported by Google; see vantor baseplans deactivate --help to stop "
            "new sales (different semantics)\n");
  EXPECT_EQ(Run({"subscriptions", "archive", "--output", "table", "--pretty"}).err,
            "Error: --pretty is only valid with JSON output\n");
  EXPECT_TRUE(fake.Requests().empty());

  RunResult usage = Run({"subscriptions"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err.find("archive"), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("  batch-update  Batch update multiple subscriptions.\n"), std::string::npos) << usage.err;
}

TEST_F(SubscriptionsTest, DryRunCreateSkipsTheConversion) {
  RunResult r = Run({"--dry-run", "subscriptions", "create", "--package", "p", "--product-id", "gold", "--json",
                     "@" + env.Path("sub.json"), "--auto-convert-regional-prices", "--base-price-json", kPrice});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_TRUE(
      textx::HasPrefix(r.err,
                       "[DRY RUN] Regional prices are not converted in a dry run; the request below carries the "
                       "base plans as given.\n[DRY RUN] POST " +
                           fake.BaseURL() + "androidpublisher/v3/applications/p/subscriptions?"))
      << r.err;
  EXPECT_NE(r.err.find(R"("regionCode":"FR")"), std::string::npos) << r.err;
  EXPECT_TRUE(fake.Requests().empty());

  // Reads still reach the API.
  SeedProducts({"gold"});
  EXPECT_EQ(Run({"--dry-run", "subscriptions", "get", "--package", "p", "--product-id", "gold"}).code, 0);
  EXPECT_EQ(APIRequests().size(), 1u);
}

}  // namespace
}  // namespace vantor::cli::subscriptions
