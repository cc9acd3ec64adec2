// Real-time developer notifications: the JSON document Google Play publishes to a Pub/Sub
// topic when a purchase event happens. A push subscription delivers it base64-encoded in the
// `message.data` of a Pub/Sub push envelope; a message copied from a console or a log is
// often the bare document. Decode turns either form into one record: the notification's
// kind, its common fields, the payload of that kind with its type number named, and the
// whole document as it came. Pure: no input or output, no state but two name tables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::ctx {
class Context;
}

namespace vantor::rtdn {

enum class NotificationKind { kSubscription, kOneTimeProduct, kVoidedPurchase, kTest, kUnknown };

// "subscription", "one_time_product", "voided_purchase", "test" or "unknown".
std::string_view KindName(NotificationKind kind);

// The push envelope as it is read (input only). Only Message.Data is used; the other
// members are decoded too, so an envelope holding one of another JSON type is refused.
struct PubsubMessage {
  std::map<std::string, std::string> Attributes;
  std::string Data;  // the inner document in base64
  std::string MessageID;
  std::string PublishTime;
};
struct PubsubEnvelope {
  PubsubMessage Message;
  std::string Subscription;
};

struct SubscriptionPayload {
  std::string Version;
  int64_t NotificationType = 0;
  std::string PurchaseToken;
  std::string SubscriptionID;
  std::string NotificationName;  // empty for a number without a name
};

struct OneTimeProductPayload {
  std::string Version;
  int64_t NotificationType = 0;
  std::string PurchaseToken;
  std::string SKU;
  std::string NotificationName;
};

struct VoidedPurchasePayload {
  std::string PurchaseToken;
  std::string OrderID;
  int64_t ProductType = 0;
  int64_t RefundType = 0;
};

// The decoded notification. At most one of the payloads is set: the one of Kind.
struct DecodedNotification {
  NotificationKind Kind = NotificationKind::kUnknown;
  std::string Version;
  std::string PackageName;
  std::string EventTimeMillis;  // as the notification carries it, not turned into a number
  std::optional<SubscriptionPayload> Subscription;
  std::optional<OneTimeProductPayload> OneTimeProduct;
  std::optional<VoidedPurchasePayload> Voided;
  // The testNotification object as it came, and the whole inner document: objects with
  // their keys sorted (of repeated keys the last one kept) and numbers as double-precision
  // values. An empty object when absent.
  jsonx::Value TestNotification = jsonx::Value::EmptyObject();
  jsonx::Value Raw = jsonx::Value::EmptyObject();
};

// The record as JSON: kind, version, package_name, event_time_millis, subscription,
// one_time_product, voided_purchase, test_notification, raw; empty members left out, kind
// always written.
jsonx::Value ToJSON(const DecodedNotification& n);
// The same, taking the documents of n rather than copying them.
jsonx::Value ToJSON(DecodedNotification&& n);
jsonx::Value ToJSON(const SubscriptionPayload& p);
jsonx::Value ToJSON(const OneTimeProductPayload& p);
jsonx::Value ToJSON(const VoidedPurchasePayload& p);

// Decodes a message exactly as received: an envelope with a non-empty message.data (its
// base64 text decoded first), else the bare document. Failures: "empty payload",
// "parse envelope: %w", "base64 decode message.data: %w" and "parse inner JSON: %w".
errs::Result<DecodedNotification> Decode(std::string_view payload);
// Decode, asking c between its steps (the envelope, the base64 data, the inner document;
// rootfs::CheckPiece): once c has ended it stops with c's failure.
errs::Result<DecodedNotification> Decode(const ctx::Context& c, std::string_view payload);

// ---- the steps of Decode, for tests ----

// Decodes the inner document (a JSON object, or null for an empty one). The kind is that of
// the first of subscriptionNotification, oneTimeProductNotification,
// voidedPurchaseNotification and testNotification whose value is an object. Fails only
// with "parse inner JSON: %w".
errs::Result<DecodedNotification> decodeInner(std::string_view document);

// One payload from the notification's own object (members of other JSON types are left
// empty). Never fail.
SubscriptionPayload parseSubscription(const jsonx::Value& object);
OneTimeProductPayload parseOneTime(const jsonx::Value& object);
VoidedPurchasePayload parseVoided(const jsonx::Value& object);

// A JSON number cut to a whole number toward zero: values beyond the 64-bit range saturate,
// NaN gives 0.
int64_t truncateNumber(double d);

}  // namespace vantor::rtdn
