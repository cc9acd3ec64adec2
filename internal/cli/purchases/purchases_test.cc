#include "internal/cli/purchases/purchases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::purchases {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

const std::string kPurchases = kApps + "p/purchases/";

// A one-time purchase "T" of the product "sku" and a subscription purchase "S" of "gold".
constexpr const char* kState = R"({"purchases":{"p":{
  "products":{"T":{"productId":"sku","orderId":"GPA.1","purchaseState":0}},
  "subscriptions":{"S":{"etag":"e1","subscriptionState":"SUBSCRIPTION_STATE_ACTIVE",
                        "lineItems":[{"productId":"gold","expiryTime":"2030-01-01T00:00:00Z"}]}}}}})";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class PurchasesTest : public leaf::PlayCommandTest {
 protected:
  PurchasesTest() { EXPECT_FALSE(play.Seed(kState)); }

  // The seeded subscription purchase "S" as the fake holds it now.
  jsonx::Value Subscription() const { return play.State().Get("purchases").Get("p").Get("subscriptions").Get("S"); }

  // Seeds n voided purchases v1..vn, voided at 1000, 2000, ... ms.
  void SeedVoided(int n) {
    std::string voided;
    for (int i = 1; i <= n; ++i) {
      voided += textx::Sprintf(R"(%s{"purchaseToken":"v%d","voidedTimeMillis":"%d000"})", i == 1 ? "" : ",", i, i);
    }
    ASSERT_FALSE(play.Seed(R"({"purchases":{"p":{"voided":[)" + voided + "]}}}"));
  }

  testsupport::FakePlay play{fake};
};

TEST_F(PurchasesTest, EachLeafCallsItsOperationWithTheIdsAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string method, path, body, out;
  };
  const Case cases[] = {
      {{"products", "get", "--product-id", "sku", "--token", "T"},
       "GET",
       "products/sku/tokens/T",
       "",
       R"({"orderId":"GPA.1","productId":"sku"})"},
      // A blank payload is left out; any other is sent as typed.
      {{"products", "acknowledge", "--product-id", "sku", "--token", "T", "--developer-payload", "  "},
       "POST",
       "products/sku/tokens/T:acknowledge",
       "{}",
       R"({"acknowledged":true,"productId":"sku"})"},
      {{"products", "acknowledge", "--product-id", "sku", "--token", "T", "--developer-payload", " p "},
       "POST",
       "products/sku/tokens/T:acknowledge",
       R"({"developerPayload":" p "})",
       R"({"acknowledged":true,"productId":"sku"})"},
      {{"products", "consume", "--product-id", "sku", "--token", "T"},
       "POST",
       "products/sku/tokens/T:consume",
       "",
       R"({"consumed":true,"productId":"sku"})"},
      {{"productsv2", "get", "--token", "T"}, "GET", "productsv2/tokens/T", "", ""},
      // subscriptions get reads through the v2 operation.
      {{"subscriptions", "get", "--token", "S"}, "GET", "subscriptionsv2/tokens/S", "", ""},
      {{"subscriptions", "acknowledge", "--subscription-id", "gold", "--token", "S"},
       "POST",
       "subscriptions/gold/tokens/S:acknowledge",
       "{}",
       R"({"acknowledged":true,"subscriptionId":"gold"})"},
      // The deprecated legacy cancel still runs.
      {{"subscriptions", "cancel", "--subscription-id", "gold", "--token", "S", "--confirm"},
       "POST",
       "subscriptions/gold/tokens/S:cancel",
       "",
       R"({"canceled":true,"subscriptionId":"gold"})"},
      // subscriptions revoke: the token-keyed operation with a full refund; the subscription id is
      // only printed.
      {{"subscriptions", "revoke", "--token", "S", "--confirm"},
       "POST",
       "subscriptionsv2/tokens/S:revoke",
       R"({"revocationContext":{"fullRefund":{}}})",
       R"({"revoked":true,"subscriptionId":""})"},
      {{"subscriptions", "revoke", "--subscription-id", " gold", "--token", "S", "--confirm"},
       "POST",
       "subscriptionsv2/tokens/S:revoke",
       R"({"revocationContext":{"fullRefund":{}}})",
       R"({"revoked":true,"subscriptionId":" gold"})"},
      {{"subscriptionsv2", "cancel", "--token", "S", "--confirm", "--json",
        R"({"CancellationContext":{"cancellationType":"USER_REQUESTED_STOP_RENEWALS"}})"},
       "POST",
       "subscriptionsv2/tokens/S:cancel",
       R"({"cancellationContext":{"cancellationType":"USER_REQUESTED_STOP_RENEWALS"}})",
       R"({"canceled":true,"token":"S"})"},
      {{"subscriptionsv2", "revoke", "--token", "S", "--confirm", "--json",
        R"({"revocationContext":{"proratedRefund":{}}})"},
       "POST",
       "subscriptionsv2/tokens/S:revoke",
       R"({"revocationContext":{"proratedRefund":{}}})",
       R"({"revoked":true,"token":"S"})"},
  };
  for (const Case& tc : cases) {
    ASSERT_FALSE(play.Seed(kState));
    fake.ClearRequests();
    RunResult r = Run(with(with({"purchases"}, tc.args), {"--package", " p "}));
    const std::string name = tc.args[0] + " " + tc.args[1];
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << name;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u) << name;
    EXPECT_EQ(reqs[0].Method, tc.method) << name;
    EXPECT_EQ(reqs[0].Path, kPurchases + tc.path) << name;
    EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body) << name;
    if (!tc.out.empty()) {
      EXPECT_EQ(r.out, tc.out + "\n") << name;
    }
  }

  // The reads print what the API answered, members sorted.
  ASSERT_FALSE(play.Seed(kState));
  EXPECT_EQ(Run({"purchases", "productsv2", "get", "--package", "p", "--token", "T"}).out,
            R"({"acknowledgementState":"ACKNOWLEDGEMENT_STATE_PENDING","kind":"androidpublisher#productPurchaseV2",)"
            R"("orderId":"GPA.1","productLineItem":[{"productId":"sku","productOfferDetails":)"
            R"({"consumptionState":"CONSUMPTION_STATE_YET_TO_BE_CONSUMED","quantity":1}}],)"
            R"("purchaseStateContext":{"purchaseState":"PURCHASED"}})"
            "\n");
  RunResult sub = Run({"purchases", "subscriptionsv2", "get", "--package", "p", "--token", "S"});
  EXPECT_EQ(sub.out, R"({"etag":"e1","lineItems":[{"expiryTime":"2030-01-01T00:00:00Z","productId":"gold"}],)"
                     R"("subscriptionState":"SUBSCRIPTION_STATE_ACTIVE"})"
                     "\n");
}

TEST_F(PurchasesTest, TokensAndIdsGoIntoTheirPathSegmentEscaped) {
  fake.OnPrefix("GET", kPurchases).Reply(FakeGoogle::JSON("{}"));
  ASSERT_EQ(Run({"purchases", "products", "get", "--package", "p", "--product-id", "a/b", "--token", "x?y#z"}).code, 0);
  ASSERT_EQ(APIRequests().size(), 1u);
  EXPECT_EQ(APIRequests()[0].Path, kPurchases + "products/a%2Fb/tokens/x%3Fy%23z");
  EXPECT_EQ(APIRequests()[0].RawQuery, "alt=json&prettyPrint=false");
}

TEST_F(PurchasesTest, RefusedBeforeTheConfigurationIsRead) {
  // A configuration that cannot be read: any check that reached the service would fail on it.
  env.WriteConfig("{not json");
  const std::string etag_message = "Error: deferralContext and deferralContext.etag are required\n";
  const std::string duration_message =
      "Error: deferralContext.deferDuration must be a positive protobuf duration in seconds, for example 604800s\n";
  auto defer = [](const std::string& context) {
    return std::vector<std::string>{
        "subscriptionsv2", "defer", "--token", "T", "--json", R"({"deferralContext":)" + context + "}"};
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"products", "get", "--token", "T"}, "Error: --product-id is required\n"},
      {{"products", "acknowledge", "--product-id", "sku", "--token", "  "}, "Error: --token is required\n"},
      {{"subscriptions", "cancel", "--token", "T", "--confirm"}, "Error: --subscription-id is required\n"},
      {{"subscriptions", "cancel", "--subscription-id", "g", "--token", "T"}, "Error: --confirm is required\n"},
      {{"subscriptions", "defer", "--subscription-id", "g", "--token", "T"}, "Error: --json is required\n"},
      // The token first, whatever else is missing.
      {{"subscriptions", "revoke"}, "Error: --token is required\n"},
      {{"subscriptions", "revoke", "--token", "T"}, "Error: --confirm is required\n"},
      // --confirm before the JSON is read, even a malformed one.
      {{"subscriptionsv2", "cancel", "--token", "T", "--json", "{bad"}, "Error: --confirm is required\n"},
      {{"subscriptionsv2", "revoke", "--token", "T", "--confirm"}, "Error: --json is required\n"},
      {{"productsv2", "get", "--output", "table", "--pretty"}, "Error: --pretty is only valid with JSON output\n"},
      // The deferral body is read and checked before the service.
      {{"subscriptionsv2", "defer", "--token", "T", "--json", R"({"foo":1})"},
       "Error: invalid JSON: json: unknown field \"foo\"\n"},
      {{"subscriptionsv2", "defer", "--token", "T", "--json", "{}"}, etag_message},
      {defer("null"), etag_message},
      {defer(R"({"etag":"  ","deferDuration":"604800s"})"), etag_message},
      {defer(R"({"etag":"e1","deferDuration":"7d"})"), duration_message},
      {defer(R"({"etag":"e1","deferDuration":"0s"})"), duration_message},
      {defer(R"({"etag":"e1","deferDuration":"-5s"})"), duration_message},
      {defer(R"({"etag":"e1","deferDuration":"-0.5s"})"), duration_message},
      {defer(R"({"etag":"e1","deferDuration":""})"), duration_message},
      {defer(R"({"etag":"e1"})"), duration_message},
      {defer(R"({"etag":"e1","deferDuration":"1.0000000001s"})"), duration_message},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(with({"purchases"}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(PurchasesTest, BodiesAreReadAfterThePackage) {
  env.WriteFile("cancel.json", R"({"cancellationContext":{},"extra":true})");
  const std::string file = "@" + env.Path("cancel.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"subscriptionsv2", "cancel", "--token", "T", "--confirm", "--json", "{bad"}, "Error: --package is required\n"},
      {{"subscriptionsv2", "cancel", "--token", "T", "--confirm", "--json", file, "--package", "p"},
       "Error: invalid JSON: json: unknown field \"extra\"\n"},
      {{"subscriptionsv2", "revoke", "--token", "T", "--confirm", "--json", "{} {}", "--package", "p"},
       "Error: invalid JSON: expected one JSON value\n"},
      {{"subscriptions", "defer", "--subscription-id", "gold", "--token", "S", "--json", "@", "--package", "p"},
       "Error: invalid JSON: invalid @file path\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(with({"purchases"}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(PurchasesTest, DeferralsMoveTheExpiry) {
  // v2: the etag of the latest read and a positive duration, sent as given.
  for (const char* duration : {"604800s", "0.5s"}) {
    const std::string etag = Subscription().Get("etag").string_value();
    fake.ClearRequests();
    RunResult r = Run({"purchases", "subscriptionsv2", "defer", "--package", "p", "--token", "S", "--json",
                       R"({"deferralContext":{"etag":")" + etag + R"(","deferDuration":")" + duration + R"("}})"});
    ASSERT_EQ(r.code, 0) << duration << ": " << r.err;
    ASSERT_EQ(APIRequests().size(), 1u);
    EXPECT_EQ(APIRequests()[0].Path, kPurchases + "subscriptionsv2/tokens/S:defer");
    EXPECT_EQ(textx::TrimSpace(APIRequests()[0].Body),
              R"({"deferralContext":{"deferDuration":")" + std::string(duration) + R"(","etag":")" + etag + R"("}})");
  }
  EXPECT_EQ(Subscription().Get("lineItems")[0].Get("expiryTime").string_value(), "2030-01-08T00:00:00.5Z");

  // The API's refusal of a stale etag comes back unwrapped.
  RunResult stale = Run({"purchases", "subscriptionsv2", "defer", "--package", "p", "--token", "S", "--json",
                         R"({"deferralContext":{"etag":"e1","deferDuration":"60s"}})"});
  EXPECT_EQ(stale.code, 10);
  EXPECT_TRUE(textx::HasPrefix(stale.err, "Error: googleapi: Error 400: ")) << stale.err;

  // The legacy defer prints the API's answer.
  ASSERT_FALSE(play.Seed(kState));
  RunResult legacy = Run({"purchases", "subscriptions", "defer", "--package", "p", "--subscription-id", "gold",
                          "--token", "S", "--json",
                          R"({"deferralInfo":{"expectedExpiryTimeMillis":"1893456000000",)"
                          R"("desiredExpiryTimeMillis":"1893542400000"}})"});
  ASSERT_EQ(legacy.code, 0) << legacy.err;
  EXPECT_EQ(legacy.out, "{\"newExpiryTimeMillis\":\"1893542400000\"}\n");
  EXPECT_EQ(Subscription().Get("lineItems")[0].Get("expiryTime").string_value(), "2030-01-02T00:00:00Z");
}

TEST_F(PurchasesTest, VoidedListSendsOnlyTheValuesGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{}, "alt=json&maxResults=100&prettyPrint=false"},
      {{"--type", "0", "--start-time", "-5", "--end-time", "0"}, "alt=json&maxResults=100&prettyPrint=false"},
      {{"--include-quantity", "--max-results", "0"},
       "alt=json&includeQuantityBasedPartialRefund=true&maxResults=0&prettyPrint=false"},
      {{"--start-time", "1000", "--end-time", "9000", "--type", "1", "--max-results", "7"},
       "alt=json&endTime=9000&maxResults=7&prettyPrint=false&startTime=1000&type=1"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(with({"purchases", "voided", "list", "--package", "p"}, tc.args));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(APIRequests().size(), 1u);
    EXPECT_EQ(APIRequests()[0].Path, kPurchases + "voidedpurchases");
    EXPECT_EQ(APIRequests()[0].RawQuery, tc.query);
  }
}

TEST_F(PurchasesTest, VoidedListPagination) {
  SeedVoided(5);
  // One page: printed as the API answered, with its next token.
  RunResult one = Run({"purchases", "voided", "list", "--package", "p", "--max-results", "2"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, R"({"tokenPagination":{"nextPageToken":"2"},"voidedPurchases":[{"purchaseToken":"v1",)"
                     R"("voidedTimeMillis":"1000"},{"purchaseToken":"v2","voidedTimeMillis":"2000"}]})"
                     "\n");

  // Every page: one array in page order, the token of each answer sent with the next request.
  fake.ClearRequests();
  RunResult all = Run({"purchases", "voided", "list", "--package", "p", "--max-results", "2", "--paginate"});
  ASSERT_EQ(all.code, 0) << all.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].Query.Has("token"));
  EXPECT_EQ(reqs[1].Query.Get("token"), "2");
  EXPECT_EQ(reqs[2].Query.Get("token"), "4");
  std::string tokens;
  auto printed = jsonx::Parse(all.out);
  ASSERT_TRUE(printed.ok()) << all.out;
  for (const jsonx::Value& v : printed->items()) tokens += v.Get("purchaseToken").string_value() + " ";
  EXPECT_EQ(tokens, "v1 v2 v3 v4 v5 ");

  // No voided purchase at all: null.
  ASSERT_FALSE(play.Seed("{}"));
  EXPECT_EQ(Run({"purchases", "voided", "list", "--package", "p", "--paginate"}).out, "null\n");

  // A page token seen before stops the walk; nothing is printed.
  fake.On("GET", kPurchases + "voidedpurchases")
      .Reply(
          FakeGoogle::JSON(R"({"voidedPurchases":[{"purchaseToken":"x"}],"tokenPagination":{"nextPageToken":"t"}})"));
  RunResult loop = Run({"purchases", "voided", "list", "--package", "p", "--paginate"});
  EXPECT_EQ(loop.code, 1);
  EXPECT_EQ(loop.out, "");
  EXPECT_EQ(loop.err, "Error: pagination stopped: repeated page token after 2 pages\n");
}

TEST_F(PurchasesTest, GroupsListTheirLeavesButNotTheDeprecatedOnes) {
  RunResult group = Run({"purchases", "subscriptions"});
  EXPECT_EQ(group.code, 2);
  EXPECT_TRUE(contains(group.err, "USAGE\n  vantor purchases subscriptions <subcommand> [flags]\n")) << group.err;
  for (const char* listed : {"get ", "acknowledge ", "revoke "}) EXPECT_TRUE(contains(group.err, listed)) << listed;
  EXPECT_FALSE(contains(group.err, "cancel")) << group.err;
  EXPECT_FALSE(contains(group.err, "defer")) << group.err;

  RunResult top = Run({"purchases", "frob"});
  EXPECT_EQ(top.code, 2);
  for (const char* word : {"products ", "productsv2 ", "subscriptions ", "subscriptionsv2 ", "voided "}) {
    EXPECT_TRUE(contains(top.err, word)) << word;
  }
}

TEST_F(PurchasesTest, DryRunConfirmsAsAfterASuccessWithoutShowingTheToken) {
  RunResult ack = Run({"--dry-run", "purchases", "products", "acknowledge", "--package", "p", "--product-id", "sku",
                       "--token", "secret-token"});
  ASSERT_EQ(ack.code, 0) << ack.err;
  EXPECT_EQ(ack.out, "{\"acknowledged\":true,\"productId\":\"sku\"}\n");
  EXPECT_TRUE(textx::HasPrefix(ack.err, "[DRY RUN] POST ")) << ack.err;
  EXPECT_TRUE(textx::HasSuffix(ack.err, "[DRY RUN] No changes were made.\n")) << ack.err;
  EXPECT_FALSE(contains(ack.err, "secret-token")) << ack.err;

  RunResult defer = Run({"--dry-run", "purchases", "subscriptionsv2", "defer", "--package", "p", "--token", "S",
                         "--json", R"({"deferralContext":{"etag":"e1","deferDuration":"60s"}})"});
  ASSERT_EQ(defer.code, 0) << defer.err;
  EXPECT_EQ(defer.out, "{}\n");
  EXPECT_TRUE(APIRequests().empty());

  // Reads still reach the API.
  EXPECT_EQ(Run({"--dry-run", "purchases", "subscriptions", "get", "--package", "p", "--token", "S"}).code, 0);
  EXPECT_EQ(APIRequests().size(), 1u);
}

// Revoke and cancel answer a type without members: a 204 or an empty 200 is their success. A
// write that answers a resource (defer) still says that its change may have been applied.
TEST_F(PurchasesTest, RevokeAndCancelSucceedOnAnEmptyAnswer) {
  const std::vector<std::string> revoke = {"subscriptionsv2",
                                           "revoke",
                                           "--token",
                                           "S",
                                           "--confirm",
                                           "--json",
                                           R"({"revocationContext":{"proratedRefund":{}}})"};
  const std::vector<std::string> cancel = {
      "subscriptionsv2",
      "cancel",
      "--token",
      "S",
      "--confirm",
      "--json",
      R"({"cancellationContext":{"cancellationType":"USER_REQUESTED_STOP_RENEWALS"}})"};
  const std::vector<std::string> legacy_revoke = {"subscriptions", "revoke", "--token", "S", "--confirm"};
  struct Case {
    std::vector<std::string> args;
    std::string verb, out;
  } cases[] = {
      {revoke, "revoke", R"({"revoked":true,"token":"S"})"},
      {cancel, "cancel", R"({"canceled":true,"token":"S"})"},
      {legacy_revoke, "revoke", R"({"revoked":true,"subscriptionId":""})"},
  };
  for (const Case& tc : cases) {
    for (int status : {204, 200}) {
      SCOPED_TRACE(tc.args[0] + " " + tc.args[1] + " " + std::to_string(status));
      fake.On("POST", kPurchases + "subscriptionsv2/tokens/S:" + tc.verb).Reply(FakeGoogle::Empty(status));
      RunResult r = Run(with(with({"purchases"}, tc.args), {"--package", "p"}));
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, tc.out + "\n");
    }
  }

  fake.On("POST", kPurchases + "subscriptionsv2/tokens/S:defer").Reply(FakeGoogle::Empty(200));
  RunResult defer = Run({"purchases", "subscriptionsv2", "defer", "--package", "p", "--token", "S", "--json",
                         R"({"deferralContext":{"etag":"e1","deferDuration":"60s"}})"});
  EXPECT_EQ(defer.code, 1);
  EXPECT_TRUE(contains(defer.err,
                       "but its answer could not be read (an empty body, not JSON: EOF); the change may "
                       "have been applied"))
      << defer.err;
}

TEST_F(PurchasesTest, APIFailuresAreClassifiedByStatus) {
  RunResult missing = Run({"purchases", "products", "get", "--package", "p", "--product-id", "sku", "--token", "U"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(textx::HasPrefix(missing.err, "Error: googleapi: Error 404: Purchase token not found")) << missing.err;
  EXPECT_TRUE(contains(missing.err, "\n\nHint: Resource not found.")) << missing.err;
}

// Relay mode: the request goes to the backend's relay path with the Team token.
TEST_F(PurchasesTest, AcknowledgeGoesThroughTheRelay) {
  play.ServeRelay("team-token");
  runner.mode = testsupport::kRelay;
  runner.UnsetEnv("VANTOR_API_BASE_URL")
      .SetEnv("CORVANE_BACKEND_URL", fake.URL())
      .SetEnv("CORVANE_TEAM_TOKEN", "team-token");
  RunResult r = Run({"purchases", "products", "acknowledge", "--package", "p", "--product-id", "sku", "--token", "T"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"acknowledged\":true,\"productId\":\"sku\"}\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Path, "/api/teams/self/google-play/relay/androidpublisher.googleapis.com" + kPurchases +
                              "products/sku/tokens/T:acknowledge");
  EXPECT_EQ(reqs[0].Header.Get("Authorization"), "Bearer team-token");
}

}  // namespace
}  // namespace vantor::cli::purchases
