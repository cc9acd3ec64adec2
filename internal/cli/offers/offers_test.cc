#include "internal/cli/offers/offers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue_cases_test.h"
#include "internal/jsonx/parse.h"

namespace vantor::cli::offers {
namespace {

using leaf::RefusedCase;
using leaf::SentCase;

const std::string kOffers = "p/subscriptions/gold/basePlans/m/offers";

class OffersTest : public leaf::CatalogueTest {
 protected:
  OffersTest() {
    EXPECT_FALSE(play.Seed(R"({"monetization":{"p":{
        "subscriptions":[{"productId":"gold","basePlans":[{"basePlanId":"m"}]}],
        "subscriptionOffers":[{"productId":"gold","basePlanId":"m","offerId":"intro"},
                              {"productId":"gold","basePlanId":"m","offerId":"trial"}]}}})"));
  }

  // offers <leaf> --package p --product-id gold --base-plan-id m, then args.
  static std::vector<std::string> plan(const std::string& word, std::vector<std::string> args) {
    args.insert(args.begin(), {"offers", word, "--package", "p", "--product-id", "gold", "--base-plan-id", "m"});
    return args;
  }
};

TEST_F(OffersTest, EachLeafSendsItsRequest) {
  const std::string ids = R"("basePlanId":"m","offerId":"%s","packageName":"p","productId":"gold")";
  auto record = [&](const std::string& offer) { return "{" + textx::Sprintf(ids, offer) + "}"; };
  ExpectSent({
      {plan("list", {}), "GET " + kOffers, "pageSize=100"},
      {plan("get", {"--offer-id", "trial"}), "GET " + kOffers + "/trial", "", "", record("trial")},
      // The ids of the command line win over the body's; the regions version goes as typed.
      {plan("create", {"--offer-id", "spring", "--regions-version", " v1 ", "--json",
                       R"({"offerId":"x","packageName":"q","phases":[{"duration":"P1M","recurrenceCount":1}]})"}),
       "POST " + kOffers, "offerId=spring&regionsVersion.version=+v1+",
       R"({"basePlanId":"m","offerId":"spring","packageName":"p","phases":[{"duration":"P1M","recurrenceCount":1}],)"
       R"("productId":"gold"})"},
      // The mask from the keys, sorted; empty lists are not sent.
      {plan("update", {"--offer-id", "trial", "--json", R"({"phases":[],"offerTags":[]})"}),
       "PATCH " + kOffers + "/trial", "updateMask=offerTags%2Cphases", record("trial")},
      // Lenient: an unknown key is dropped once the mask is given.
      {plan("update", {"--offer-id", "new", "--json", R"({"offerTags":[{"tag":"t"}],"x":1})", "--update-mask",
                       " offerTags ", "--allow-missing", "--regions-version", "v2"}),
       "PATCH " + kOffers + "/new", "allowMissing=true&regionsVersion.version=v2&updateMask=offerTags",
       R"({"basePlanId":"m","offerId":"new","offerTags":[{"tag":"t"}],"packageName":"p","productId":"gold"})"},
      {plan("activate", {"--offer-id", "trial"}), "POST " + kOffers + "/trial:activate", "", "{}"},
      {plan("deactivate", {"--offer-id", "trial"}), "POST " + kOffers + "/trial:deactivate", "", "{}"},
      {plan("batch-get", {"--offer-ids", "trial, intro"}), "POST " + kOffers + ":batchGet", "",
       R"({"requests":[)" + record("trial") + "," + record("intro") + "]}"},
      {plan("batch-update",
            {"--json", R"({"requests":[{"subscriptionOffer":)" + record("intro") + R"(,"updateMask":"offerTags"}]})"}),
       "POST " + kOffers + ":batchUpdate", "",
       R"({"requests":[{"subscriptionOffer":)" + record("intro") + R"(,"updateMask":"offerTags"}]})"},
      {plan("batch-update-states",
            {"--json", R"({"requests":[{"activateSubscriptionOfferRequest":)" + record("intro") + "}]}"}),
       "POST " + kOffers + ":batchUpdateStates", "",
       R"({"requests":[{"activateSubscriptionOfferRequest":)" + record("intro") + "}]}"},
      {plan("delete", {"--offer-id", "intro", "--confirm"}), "DELETE " + kOffers + "/intro", "", "",
       R"({"basePlanId":"m","deleted":true,"offerId":"intro","productId":"gold"})"},
  });
}

TEST_F(OffersTest, BatchGetAsksForEveryTrimmedPieceInOrder) {
  Run(plan("batch-get", {"--offer-ids", "a, b,,c"}));
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = jsonx::Parse(reqs[0].Body);
  ASSERT_TRUE(body.ok());
  const jsonx::Value& requests = body->Get("requests");
  ASSERT_EQ(requests.size(), 4u);
  const char* want[] = {"a", "b", "", "c"};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(requests[i].Has("offerId")) << reqs[0].Body;
    EXPECT_EQ(requests[i].Get("offerId").string_value(), want[i]);
    EXPECT_EQ(requests[i].Get("packageName").string_value(), "p");
    EXPECT_EQ(requests[i].Get("productId").string_value(), "gold");
    EXPECT_EQ(requests[i].Get("basePlanId").string_value(), "m");
  }
}

TEST_F(OffersTest, RefusalsComeInTheOrderOfTheChecks) {
  ExpectRefused({
      {{"offers", "get", "--product-id", "gold", "--offer-id", "x"}, "--base-plan-id is required\n"},
      {{"offers", "list", "--base-plan-id", "m"}, "--product-id is required\n"},
      {plan("get", {}), "--offer-id is required\n"},
      {plan("delete", {"--offer-id", "x"}), "--confirm is required\n"},
      {plan("batch-get", {"--offer-ids", " "}), "--offer-ids is required\n"},
      {plan("create", {"--offer-id", "x"}), "--json is required\n"},
      // An update settles its mask before the service.
      {plan("update", {"--offer-id", "x", "--json", R"({"state":"ACTIVE"})"}),
       "no updatable fields found in JSON; valid fields: offerTags, otherRegionsConfig, phases, regionalConfigs, "
       "targeting\n"},
      {plan("update", {"--offer-id", "x", "--json", "[1]"}), "invalid JSON object: "},
      // A create reads its body strictly after the package name.
      {plan("create", {"--offer-id", "x", "--json", R"({"foo":1})"}), "invalid JSON: json: unknown field \"foo\"",
       false},
      {{"offers", "create", "--product-id", "gold", "--base-plan-id", "m", "--offer-id", "x", "--json", R"({"foo":1})"},
       "--package is required\n",
       false},
      {plan("batch-update", {"--json", R"({"requests":[]} {})"}), "invalid JSON: expected one JSON value\n", false},
  });
}

TEST_F(OffersTest, DryRunAnswersEveryWriteLocally) {
  ExpectDryRun({
      {plan("batch-get", {"--offer-ids", "trial"}), "{}"},
      {plan("delete", {"--offer-id", "trial", "--confirm"}),
       R"({"basePlanId":"m","deleted":true,"offerId":"trial","productId":"gold"})"},
  });
}

// An offer answered with empty objects (a free phase, a targeting scope) is printed with them,
// and the printed offer given back to update sends them again.
TEST_F(OffersTest, EmptyObjectsOfAnOfferArePrintedAndSentBack) {
  const std::string offer =
      R"({"basePlanId":"m","offerId":"free","packageName":"p","phases":[{"duration":"P7D",)"
      R"("otherRegionsConfig":{"free":{}},"recurrenceCount":1,"regionalConfigs":[{"free":{},"regionCode":"US"}]}],)"
      R"("productId":"gold","state":"ACTIVE","targeting":{"acquisitionRule":{"scope":{"anySubscriptionInApp":{}}}}})";
  fake.On("GET", leaf::kApps + kOffers + "/free").Reply(testsupport::FakeGoogle::JSON(offer));
  testsupport::RunResult got = Run(plan("get", {"--offer-id", "free"}));
  ASSERT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.out, offer + "\n");

  env.WriteFile("offer.json", got.out);
  fake.On("PATCH", leaf::kApps + kOffers + "/free").Reply(testsupport::FakeGoogle::JSON(offer));
  fake.ClearRequests();
  testsupport::RunResult update = Run(plan(
      "update", {"--offer-id", "free", "--json", "@" + env.Path("offer.json"), "--update-mask", "phases,targeting"}));
  ASSERT_EQ(update.code, 0) << update.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body), offer);
  EXPECT_EQ(update.out, offer + "\n");
}

}  // namespace
}  // namespace vantor::cli::offers
