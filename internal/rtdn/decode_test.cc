#include "internal/rtdn/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "internal/jsonx/encode.h"
#include "internal/textx/base64.h"

namespace vantor::rtdn {
namespace {

// The record's compact JSON, or "error: " and the failure's message.
std::string decodeText(std::string_view payload) {
  auto got = Decode(payload);
  if (!got.ok()) return "error: " + got.error().Message();
  return jsonx::Marshal(ToJSON(*got));
}

std::string envelope(std::string_view data) { return R"({"message":{"data":")" + std::string(data) + R"("}})"; }

TEST(RtdnDecode, Table) {
  const std::string hello = envelope(textx::Base64Encode("hello"));
  const std::string folded = textx::Base64Encode(R"({"packageName":"com.example","version":"1.0"})");
  const std::string folded_data = folded.substr(0, 8) + "\\n" + folded.substr(8, 16) + "\\r\\n" + folded.substr(24);
  struct Case {
    std::string name, payload, want;
  } cases[] = {
      {"blank", " \n\t\n ", "error: empty payload"},
      {"null", "null", R"({"kind":"unknown"})"},
      {"empty data is a bare document", R"({"message":{"data":""}})",
       R"({"kind":"unknown","raw":{"message":{"data":""}}})"},
      {"bad base64", envelope("!!!"), "error: base64 decode message.data: illegal base64 data at input byte 0"},
      {"data not JSON", hello, "error: parse inner JSON: invalid character 'h' looking for beginning of value"},
      {"data an array", envelope(textx::Base64Encode("[1]")),
       "error: parse inner JSON: json: cannot unmarshal array (want object)"},
      {"data null", envelope(textx::Base64Encode("null")), R"({"kind":"unknown"})"},
      {"line breaks in data", envelope(folded_data),
       R"({"kind":"unknown","version":"1.0","package_name":"com.example",)"
       R"("raw":{"packageName":"com.example","version":"1.0"}})"},
      {"attribute of another type", R"({"message":{"attributes":{"a":1},"data":"e30="}})",
       "error: parse envelope: json: cannot unmarshal number into field message.attributes of PubsubMessage (want "
       "string)"},
      {"array", "[1]", "error: parse envelope: json: cannot unmarshal array into PubsubEnvelope (want object)"},
      {"trailing data", "{} x", "error: parse envelope: invalid character 'x' after top-level value"},
      {"number beyond a double", R"({"x":1e400})",
       "error: parse inner JSON: json: cannot unmarshal number 1e400 (want number in range)"},
      {"fields of other types", R"({"version":1,"packageName":null,"eventTimeMillis":1700000000000})",
       R"({"kind":"unknown","raw":{"eventTimeMillis":1700000000000,"packageName":null,"version":1}})"},
      {"raw sorted, numbers from doubles, last repeated key",
       R"({"b":1.50,"a":[1e2,1E22,-0.0],"b":2.0,"c":{"z":1,"y":0.1}})",
       R"({"kind":"unknown","raw":{"a":[100,1e+22,-0],"b":2,"c":{"y":0.1,"z":1}}})"},
      {"one-time product", R"({"oneTimeProductNotification":{"version":"1.0","notificationType":2,"sku":"gems"}})",
       R"({"kind":"one_time_product","one_time_product":{"version":"1.0","notification_type":2,"sku":"gems",)"
       R"("notification_name":"ONE_TIME_PRODUCT_CANCELED"},)"
       R"("raw":{"oneTimeProductNotification":{"notificationType":2,"sku":"gems","version":"1.0"}}})"},
      {"one-time type without a name", R"({"oneTimeProductNotification":{"notificationType":3}})",
       R"({"kind":"one_time_product","one_time_product":{"notification_type":3},)"
       R"("raw":{"oneTimeProductNotification":{"notificationType":3}}})"},
      {"first kind wins", R"({"testNotification":{"version":"1.0"},"subscriptionNotification":{}})",
       R"({"kind":"subscription","subscription":{"notification_type":0},)"
       R"("raw":{"subscriptionNotification":{},"testNotification":{"version":"1.0"}}})"},
      {"null counts as absent", R"({"subscriptionNotification":null,"testNotification":{"version":"1.0"}})",
       R"({"kind":"test","test_notification":{"version":"1.0"},)"
       R"("raw":{"subscriptionNotification":null,"testNotification":{"version":"1.0"}}})"},
      {"empty test notification", R"({"testNotification":{}})", R"({"kind":"test","raw":{"testNotification":{}}})"},
      {"voided",
       R"({"voidedPurchaseNotification":{"purchaseToken":"t","orderId":"GPA.1","productType":0,"refundType":1.7}})",
       R"({"kind":"voided_purchase","voided_purchase":{"purchase_token":"t","order_id":"GPA.1","refund_type":1},)"
       R"("raw":{"voidedPurchaseNotification":{"orderId":"GPA.1","productType":0,"purchaseToken":"t","refundType":1.7}}})"},
      {"a kind of another type", R"({"voidedPurchaseNotification":[],"testNotification":"x"})",
       R"({"kind":"unknown","raw":{"testNotification":"x","voidedPurchaseNotification":[]}})"},
  };
  for (const Case& tc : cases) EXPECT_EQ(decodeText(tc.payload), tc.want) << tc.name;
}

TEST(RtdnDecode, SubscriptionTypeNumbers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string type;
    int64_t number;
    std::string name;
  } cases[] = {
      {"1", 1, "SUBSCRIPTION_RECOVERED"},
      {"4.9", 4, "SUBSCRIPTION_PURCHASED"},
      {"13", 13, "SUBSCRIPTION_EXPIRED"},
      {"14", 14, ""},
      {"15", 15, ""},
      {"20", 20, "SUBSCRIPTION_PENDING_PURCHASE_CANCELED"},
      {"21", 21, ""},
      {"0", 0, ""},
      {"-1.9", -1, ""},
      {"\"4\"", 0, ""},
      {"null", 0, ""},
      {"1e300", kMax, ""},
      {"-1e300", kMin, ""},
      {"9223372036854775807", kMax, ""},  // 2^63 as a double
  };
  for (const Case& tc : cases) {
    auto got = Decode(R"({"subscriptionNotification":{"notificationType":)" + tc.type + "}}");
    ASSERT_TRUE(got.ok()) << tc.type;
    ASSERT_TRUE(got->Subscription) << tc.type;
    EXPECT_EQ(got->Subscription->NotificationType, tc.number) << tc.type;
    EXPECT_EQ(got->Subscription->NotificationName, tc.name) << tc.type;
  }
  EXPECT_EQ(truncateNumber(std::nan("")), 0);
  EXPECT_EQ(truncateNumber(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(truncateNumber(-9223372036854775808.0), kMin);
}

TEST(RtdnDecode, BareDocumentAndEnvelopeAgree) {
  const std::string doc =
      R"({"version":"1.0","packageName":"com.example","eventTimeMillis":"1700000000123",)"
      R"("subscriptionNotification":{"version":"1.0","notificationType":4,"purchaseToken":"tok-abc",)"
      R"("subscriptionId":"monthly"}})";
  const std::string want =
      R"({"kind":"subscription","version":"1.0","package_name":"com.example","event_time_millis":"1700000000123",)"
      R"("subscription":{"version":"1.0","notification_type":4,"purchase_token":"tok-abc","subscription_id":"monthly",)"
      R"("notification_name":"SUBSCRIPTION_PURCHASED"},)"
      R"("raw":{"eventTimeMillis":"1700000000123","packageName":"com.example","subscriptionNotification":)"
      R"({"notificationType":4,"purchaseToken":"tok-abc","subscriptionId":"monthly","version":"1.0"},"version":"1.0"}})";
  EXPECT_EQ(decodeText(doc), want);
  EXPECT_EQ(decodeText("\n  " + doc + "\n"), want);
  const std::string push =
      R"({"message":{"attributes":{"k":"v"},"data":")" + textx::Base64Encode(doc) +
      R"(","messageId":"1","publishTime":"2024-01-01T00:00:00Z"},"subscription":"projects/p/subscriptions/s"})";
  EXPECT_EQ(decodeText(push), want);
}

}  // namespace
}  // namespace vantor::rtdn
