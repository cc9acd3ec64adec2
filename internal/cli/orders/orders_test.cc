#include "internal/cli/orders/orders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::orders {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kState = R"({"purchases":{"p":{"orders":[
  {"orderId":"a","state":"PROCESSED"},{"orderId":"b","state":"PROCESSED"},{"orderId":"GPA.1","state":"PROCESSED"}]}}})";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// n distinct ids "o1".."on", joined by ",".
std::string manyIDs(int n) {
  std::string ids;
  for (int i = 1; i <= n; ++i) ids += (i == 1 ? "o" : ",o") + std::to_string(i);
  return ids;
}

std::string events(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) list += i == 0 ? "{}" : ",{}";
  return "[" + list + "]";
}

class OrdersTest : public leaf::PlayCommandTest {
 protected:
  OrdersTest() { EXPECT_FALSE(play.Seed(kState)); }

  // orders review-refund --package p --order-id GPA.1 --confirm --json body
  RunResult Review(const std::string& body) {
    return Run({"orders", "review-refund", "--package", "p", "--order-id", "GPA.1", "--confirm", "--json", body});
  }

  std::string OrderState(const std::string& id) const {
    const jsonx::Value state = play.State();
    for (const jsonx::Value& o : state.Get("purchases").Get("p").Get("orders").items()) {
      if (o.Get("orderId").string_value() == id) return o.Get("state").string_value();
    }
    return "";
  }

  testsupport::FakePlay play{fake};
};

TEST_F(OrdersTest, GetAndBatchGetPrintTheOrders) {
  RunResult one = Run({"orders", "get", "--package", "p", "--order-id", "GPA.1"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "{\"orderId\":\"GPA.1\",\"state\":\"PROCESSED\"}\n");

  // Trimmed, empty pieces and repeats dropped, first occurrences in order.
  fake.ClearRequests();
  RunResult batch = Run({"orders", "batch-get", "--package", "p", "--order-ids", " a, b ,a,,b "});
  ASSERT_EQ(batch.code, 0) << batch.err;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Path, kApps + "p/orders:batchGet");
  EXPECT_EQ(reqs[0].RawQuery, "alt=json&orderIds=a&orderIds=b&prettyPrint=false");
  EXPECT_EQ(batch.out, R"([{"orderId":"a","state":"PROCESSED"},{"orderId":"b","state":"PROCESSED"}])"
                       "\n");

  // An answer without orders prints null.
  fake.On("GET", kApps + "p/orders:batchGet").Reply(FakeGoogle::JSON("{}"));
  EXPECT_EQ(Run({"orders", "batch-get", "--package", "p", "--order-ids", "a"}).out, "null\n");
}

TEST_F(OrdersTest, BatchGetFailuresAreWrapped) {
  RunResult r = Run({"orders", "batch-get", "--package", "p", "--order-ids", "a,zz"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: batch get orders: googleapi: Error 404: Order not found: zz.")) << r.err;
  EXPECT_TRUE(contains(r.err, "\n\nHint: ")) << r.err;
}

TEST_F(OrdersTest, RefundRevokesOnlyWhenAsked) {
  RunResult kept = Run({"orders", "refund", "--package", "p", "--order-id", "GPA.1", "--confirm"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.out, "{\"orderId\":\"GPA.1\",\"refunded\":true,\"revoked\":false}\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, kApps + "p/orders/GPA.1:refund");
  EXPECT_FALSE(reqs[0].Query.Has("revoke"));
  EXPECT_EQ(OrderState("GPA.1"), "REFUNDED");

  fake.ClearRequests();
  RunResult revoked = Run({"orders", "refund", "--package", "p", "--order-id", "a", "--revoke", "--confirm"});
  ASSERT_EQ(revoked.code, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "{\"orderId\":\"a\",\"refunded\":true,\"revoked\":true}\n");
  EXPECT_EQ(APIRequests()[0].Query.Get("revoke"), "true");

  // The API's refusal comes back unwrapped.
  RunResult again = Run({"orders", "refund", "--package", "p", "--order-id", "a", "--confirm"});
  EXPECT_EQ(again.code, 10);
  EXPECT_TRUE(textx::HasPrefix(again.err, "Error: googleapi: Error 400: Order a is already refunded.")) << again.err;
}

TEST_F(OrdersTest, RefusedBeforeTheConfigurationIsRead) {
  env.WriteConfig("{not json");
  const std::string valid = R"("pendingRefundToken":"t","refundPreference":"DECLINE","sampleContentProvided":true)";
  const std::string milliunits = "Error: consumptionPercentageMilliunits must be between 0 and 100,000\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", "--order-id", "  "}, "Error: --order-id is required\n"},
      {{"batch-get", "--order-ids", "  "}, "Error: --order-ids is required\n"},
      {{"batch-get", "--order-ids", ","}, "Error: --order-ids requires at least one order ID\n"},
      {{"batch-get", "--order-ids", manyIDs(1001)},
       "Error: --order-ids supports at most 1,000 unique IDs per official batch request\n"},
      // 1000 distinct ids pass the list checks, whatever the repeats.
      {{"batch-get", "--order-ids", manyIDs(1000) + ",o1,o1000, o7"}, ""},
      {{"refund", "--order-id", "GPA.1"}, "Error: --confirm is required\n"},
      {{"refund", "--confirm"}, "Error: --order-id is required\n"},
      {{"review-refund", "--order-id", "GPA.1", "--confirm"}, "Error: --json is required\n"},
      // --confirm before the JSON is read, even a malformed one.
      {{"review-refund", "--order-id", "GPA.1", "--json", "{bad"}, "Error: --confirm is required\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(with({"orders"}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.out, "");
    if (tc.err.empty()) {
      EXPECT_TRUE(textx::HasPrefix(r.err, "Error: failed to load config: ")) << r.err;
    } else {
      EXPECT_EQ(r.err, tc.err);
    }
  }

  // The review body, checked in order before the service.
  struct Review {
    std::string body, err;
  } reviews[] = {
      {"[]", "Error: invalid --json: json: cannot unmarshal array (want object)\n"},
      {"{bad", ""},
      {R"({"pendingRefundToken":"t","consumptionPercentageMilliunits":45.2})",
       "Error: invalid --json: json: cannot unmarshal number 45.2 into field consumptionPercentageMilliunits of "
       "OrdersReviewRefundRequest (want integer)\n"},
      {R"({"consumptionPercentageMilliunits":"45200"})", ""},
      {R"({"sampleContentProvided":"yes"})", ""},
      {R"({"consumptionUsageEvents":{}})", ""},
      {R"({"pendingRefundToken":"  ","refundPreference":"DECLINE","sampleContentProvided":true})",
       "Error: pendingRefundToken is required\n"},
      {"null", "Error: pendingRefundToken is required\n"},
      {R"({"pendingRefundToken":"t","refundPreference":"decline","sampleContentProvided":true})",
       "Error: refundPreference must be DECLINE, APPROVE, or NEUTRAL\n"},
      {R"({"pendingRefundToken":"t","refundPreference":"REFUND_PREFERENCE_UNSPECIFIED"})",
       "Error: refundPreference must be DECLINE, APPROVE, or NEUTRAL\n"},
      {R"({"pendingRefundToken":"t","refundPreference":"APPROVE"})",
       "Error: sampleContentProvided is required and must be explicitly true or false\n"},
      {R"({"pendingRefundToken":"t","refundPreference":"APPROVE","sampleContentProvided":null})",
       "Error: sampleContentProvided is required and must be explicitly true or false\n"},
      // Read without regard to case, but the key must be spelled exactly.
      {R"({"pendingRefundToken":"t","refundPreference":"APPROVE","SampleContentProvided":true})",
       "Error: sampleContentProvided is required and must be explicitly true or false\n"},
      {"{" + valid + R"(,"consumptionPercentageMilliunits":100001})", milliunits},
      {"{" + valid + R"(,"consumptionPercentageMilliunits":-1})", milliunits},
      {"{" + valid + R"(,"consumptionUsageEvents":)" + events(1001) + "}",
       "Error: consumptionUsageEvents supports at most 1,000 items\n"},
  };
  for (const Review& tc : reviews) {
    RunResult r = Run({"orders", "review-refund", "--order-id", "GPA.1", "--confirm", "--json", tc.body});
    EXPECT_EQ(r.code, 1) << tc.body;
    if (tc.err.empty()) {
      EXPECT_TRUE(textx::HasPrefix(r.err, "Error: invalid --json: ")) << tc.body << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, tc.err) << tc.body;
    }
  }
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(OrdersTest, ReviewRefundSendsTheDeclaredFieldsWithAnExplicitSampleFlag) {
  // An undeclared key is dropped, names take the API's spelling, false is sent.
  RunResult r =
      Review(R"({"PendingRefundToken":" tok ","refundPreference":"DECLINE","sampleContentProvided":false,"note":"x",)"
             R"("consumptionPercentageMilliunits":0,"consumptionUsageEvents":[]})");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"orderId\":\"GPA.1\",\"refundPreference\":\"DECLINE\",\"reviewed\":true}\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method, "POST");
  EXPECT_EQ(reqs[0].Path, kApps + "p/orders/GPA.1:reviewrefund");
  EXPECT_EQ(textx::TrimSpace(reqs[0].Body),
            R"({"pendingRefundToken":" tok ","refundPreference":"DECLINE","sampleContentProvided":false})");

  // The limits themselves pass; usage events go out as given (member order, empty members).
  fake.ClearRequests();
  const std::string event = R"({"ipAddress":"","consumptionTime":"2025-01-01T00:00:00Z"})";
  std::string list = "[" + event;
  for (int i = 1; i < 1000; ++i) list += ",{}";
  list += "]";
  RunResult limits = Review(R"({"pendingRefundToken":"t","refundPreference":"APPROVE","sampleContentProvided":true,)"
                            R"("consumptionPercentageMilliunits":100000,"consumptionUsageEvents":)" +
                            list + "}");
  ASSERT_EQ(limits.code, 0) << limits.err;
  const std::string body = textx::TrimSpace(APIRequests()[0].Body);
  EXPECT_TRUE(textx::HasPrefix(
      body, R"({"consumptionPercentageMilliunits":100000,"consumptionUsageEvents":[)" + event + ",{},"))
      << body.substr(0, 200);
  EXPECT_TRUE(textx::HasSuffix(
      body, R"({}],"pendingRefundToken":"t","refundPreference":"APPROVE","sampleContentProvided":true})"));
}

TEST_F(OrdersTest, ReviewRefundFailuresAreWrapped) {
  RunResult r = Run({"orders", "review-refund", "--package", "p", "--order-id", "GPA.9", "--confirm", "--json",
                     R"({"pendingRefundToken":"t","refundPreference":"NEUTRAL","sampleContentProvided":true})"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: review order refund: googleapi: Error 404: Order not found: GPA.9."))
      << r.err;
}

TEST_F(OrdersTest, DryRunPrintsTheConfirmationObjects) {
  RunResult refund = Run({"--dry-run", "orders", "refund", "--package", "p", "--order-id", "GPA.1", "--confirm"});
  ASSERT_EQ(refund.code, 0) << refund.err;
  EXPECT_EQ(refund.out, "{\"orderId\":\"GPA.1\",\"refunded\":true,\"revoked\":false}\n");
  EXPECT_TRUE(textx::HasPrefix(refund.err, "[DRY RUN] POST " + fake.URL(kApps + "p/orders/GPA.1:refund")))
      << refund.err;
  EXPECT_TRUE(textx::HasSuffix(refund.err, "[DRY RUN] No changes were made.\n")) << refund.err;

  RunResult review =
      Run({"--dry-run", "orders", "review-refund", "--package", "p", "--order-id", "GPA.1", "--confirm", "--json",
           R"({"pendingRefundToken":"t","refundPreference":"NEUTRAL","sampleContentProvided":true})"});
  ASSERT_EQ(review.code, 0) << review.err;
  EXPECT_EQ(review.out, "{\"orderId\":\"GPA.1\",\"refundPreference\":\"NEUTRAL\",\"reviewed\":true}\n");
  EXPECT_TRUE(APIRequests().empty());
  EXPECT_EQ(OrderState("GPA.1"), "PROCESSED");
}

}  // namespace
}  // namespace vantor::cli::orders
