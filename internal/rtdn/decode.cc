#include "internal/rtdn/decode.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "internal/ctx/context.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/rootfs/files.h"
#include "internal/textx/base64.h"
#include "internal/textx/format.h"

namespace vantor::rtdn {
namespace {

struct typeName {
  int64_t number;
  std::string_view name;
};

constexpr typeName kSubscriptionTypes[] = {
    {1, "SUBSCRIPTION_RECOVERED"},
    {2, "SUBSCRIPTION_RENEWED"},
    {3, "SUBSCRIPTION_CANCELED"},
    {4, "SUBSCRIPTION_PURCHASED"},
    {5, "SUBSCRIPTION_ON_HOLD"},
    {6, "SUBSCRIPTION_IN_GRACE_PERIOD"},
    {7, "SUBSCRIPTION_RESTARTED"},
    {8, "SUBSCRIPTION_PRICE_CHANGE_CONFIRMED"},
    {9, "SUBSCRIPTION_DEFERRED"},
    {10, "SUBSCRIPTION_PAUSED"},
    {11, "SUBSCRIPTION_PAUSE_SCHEDULE_CHANGED"},
    {12, "SUBSCRIPTION_REVOKED"},
    {13, "SUBSCRIPTION_EXPIRED"},
    {20, "SUBSCRIPTION_PENDING_PURCHASE_CANCELED"},
};

constexpr typeName kOneTimeTypes[] = {
    {1, "ONE_TIME_PRODUCT_PURCHASED"},
    {2, "ONE_TIME_PRODUCT_CANCELED"},
};

template <size_t N>
std::string lookupName(const typeName (&table)[N], int64_t number) {
  for (const typeName& t : table) {
    if (t.number == number) return std::string(t.name);
  }
  return {};
}

// The member's text when it is a JSON string, else empty.
std::string stringMember(const jsonx::Value& object, std::string_view key) {
  const jsonx::Value* v = object.Find(key);
  return v && v->is_string() ? v->string_value() : std::string();
}

// The member's number cut to a whole number when it is a JSON number, else nullopt.
std::optional<int64_t> numberMember(const jsonx::Value& object, std::string_view key) {
  const jsonx::Value* v = object.Find(key);
  if (!v || !v->is_number()) return std::nullopt;
  return truncateNumber(v->Double().value_or(0));
}

// The member's value when it is a JSON object, else nullptr (null counts as absent).
const jsonx::Value* objectMember(const jsonx::Value& object, std::string_view key) {
  const jsonx::Value* v = object.Find(key);
  return v && v->is_object() ? v : nullptr;
}

// The envelope of data, parsed asking stop (when set) every few thousand values. The text of
// message.data, the bulk of a large envelope, is moved into *taken rather than copied into
// env (whose Data is then empty); the reader still sees a string there.
errs::Error decodeEnvelope(std::string_view data, PubsubEnvelope* env, jsonx::Value* taken,
                           const std::function<errs::Error()>& stop) {
  auto parsed = jsonx::Parse(data, stop);
  if (!parsed.ok()) return parsed.error();
  jsonx::Value* message = parsed->is_object() ? parsed->Find("message") : nullptr;
  if (jsonx::Value* text = message && message->is_object() ? message->Find("data") : nullptr;
      text && text->is_string()) {
    *taken = std::move(*text);
    *text = jsonx::Value::String(std::string());
  }
  jsonx::ObjectReader r(*parsed, jsonx::DecodePolicy::kLenient, "rtdn.PubsubEnvelope");
  r.SetSource(data);
  if (const jsonx::Value* m = r.Field("message")) {
    jsonx::ObjectReader sub(*m, r, "message", "rtdn.PubsubMessage");
    sub.Read("attributes", &env->Message.Attributes)
        .Read("data", &env->Message.Data)
        .Read("messageId", &env->Message.MessageID)
        .Read("publishTime", &env->Message.PublishTime);
    if (auto err = sub.Finish()) r.Fail("message", err);
  }
  r.Read("subscription", &env->Subscription);
  return r.Finish();
}

void setIfNotEmpty(jsonx::Value& v, const char* key, const std::string& text) {
  if (!text.empty()) v.AppendMember(key, jsonx::Value::String(text));
}

// The subscription and one-time product payloads differ only in the member that names the
// product and in the table of type names.
template <class Payload, size_t N>
Payload parseProduct(const jsonx::Value& object, const typeName (&table)[N], std::string_view id_key,
                     std::string Payload::*id) {
  Payload p;
  p.Version = stringMember(object, "version");
  if (auto n = numberMember(object, "notificationType")) {
    p.NotificationType = *n;
    p.NotificationName = lookupName(table, *n);
  }
  p.PurchaseToken = stringMember(object, "purchaseToken");
  p.*id = stringMember(object, id_key);
  return p;
}

template <class Payload>
jsonx::Value productJSON(const Payload& p, const char* id_key, std::string Payload::*id) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  setIfNotEmpty(v, "version", p.Version);
  v.AppendMember("notification_type", jsonx::Value::Int(p.NotificationType));
  setIfNotEmpty(v, "purchase_token", p.PurchaseToken);
  setIfNotEmpty(v, id_key, p.*id);
  setIfNotEmpty(v, "notification_name", p.NotificationName);
  return v;
}

}  // namespace

std::string_view KindName(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::kSubscription: return "subscription";
    case NotificationKind::kOneTimeProduct: return "one_time_product";
    case NotificationKind::kVoidedPurchase: return "voided_purchase";
    case NotificationKind::kTest: return "test";
    case NotificationKind::kUnknown: break;
  }
  return "unknown";
}

int64_t truncateNumber(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; every double below it and at or above -2^63 fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

SubscriptionPayload parseSubscription(const jsonx::Value& object) {
  return parseProduct(object, kSubscriptionTypes, "subscriptionId", &SubscriptionPayload::SubscriptionID);
}

OneTimeProductPayload parseOneTime(const jsonx::Value& object) {
  return parseProduct(object, kOneTimeTypes, "sku", &OneTimeProductPayload::SKU);
}

VoidedPurchasePayload parseVoided(const jsonx::Value& object) {
  VoidedPurchasePayload p;
  p.PurchaseToken = stringMember(object, "purchaseToken");
  p.OrderID = stringMember(object, "orderId");
  p.ProductType = numberMember(object, "productType").value_or(0);
  p.RefundType = numberMember(object, "refundType").value_or(0);
  return p;
}

namespace {

// decodeInner, its parse asking stop (when set) every few thousand values: a failure of stop
// is returned as it is.
errs::Result<DecodedNotification> decodeInnerAsking(std::string_view document,
                                                    const std::function<errs::Error()>& stop) {
  auto parsed = jsonx::Parse(document, stop);
  if (!parsed.ok()) {
    if (stop) {
      if (auto err = stop()) return err;
    }
    return errs::Errorf("parse inner JSON: %w", parsed.error());
  }
  jsonx::Value doc = std::move(parsed).value();
  if (doc.is_null()) {
    doc = jsonx::Value::EmptyObject();
  } else if (!doc.is_object()) {
    return errs::Errorf("parse inner JSON: %w",
                        errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(doc), "map[string]interface {}"));
  }
  if (auto err = jsonx::ToGeneric(doc)) return errs::Errorf("parse inner JSON: %w", err);

  DecodedNotification n;
  n.Version = stringMember(doc, "version");
  n.PackageName = stringMember(doc, "packageName");
  n.EventTimeMillis = stringMember(doc, "eventTimeMillis");
  if (const jsonx::Value* sub = objectMember(doc, "subscriptionNotification")) {
    n.Kind = NotificationKind::kSubscription;
    n.Subscription = parseSubscription(*sub);
  } else if (const jsonx::Value* one = objectMember(doc, "oneTimeProductNotification")) {
    n.Kind = NotificationKind::kOneTimeProduct;
    n.OneTimeProduct = parseOneTime(*one);
  } else if (const jsonx::Value* voided = objectMember(doc, "voidedPurchaseNotification")) {
    n.Kind = NotificationKind::kVoidedPurchase;
    n.Voided = parseVoided(*voided);
  } else if (const jsonx::Value* test = objectMember(doc, "testNotification")) {
    n.Kind = NotificationKind::kTest;
    n.TestNotification = *test;
  }
  n.Raw = std::move(doc);
  return n;
}

errs::Result<DecodedNotification> decode(const ctx::Context* c, std::string_view payload) {
  std::function<errs::Error()> stop;
  if (c != nullptr) stop = [c] { return rootfs::CheckPiece(*c); };
  const std::string_view trimmed = textx::TrimSpaceView(payload);
  if (trimmed.empty()) return errs::New("empty payload");
  PubsubEnvelope env;
  jsonx::Value taken;
  if (auto err = decodeEnvelope(trimmed, &env, &taken, stop)) {
    if (stop) {
      if (auto stopped = stop()) return stopped;
    }
    return errs::Errorf("parse envelope: %w", err);
  }
  // The envelope is recognised by its data alone: anything else is the bare document.
  const std::string_view data =
      env.Message.Data.empty() && taken.is_string() ? std::string_view(taken.string_value()) : env.Message.Data;
  if (data.empty()) return decodeInnerAsking(trimmed, stop);
  auto inner = textx::Base64Decode(data, stop);
  if (!inner.ok() && stop) {
    if (auto stopped = stop()) return stopped;
  }
  if (!inner.ok()) return errs::Errorf("base64 decode message.data: %w", inner.error());
  env = PubsubEnvelope();  // the data's text is no longer needed
  taken = jsonx::Value();
  if (stop) {
    if (auto stopped = stop()) return stopped;
  }
  return decodeInnerAsking(*inner, stop);
}

}  // namespace

errs::Result<DecodedNotification> decodeInner(std::string_view document) { return decodeInnerAsking(document, nullptr); }

errs::Result<DecodedNotification> Decode(std::string_view payload) { return decode(nullptr, payload); }

errs::Result<DecodedNotification> Decode(const ctx::Context& c, std::string_view payload) {
  return decode(&c, payload);
}

jsonx::Value ToJSON(const SubscriptionPayload& p) {
  return productJSON(p, "subscription_id", &SubscriptionPayload::SubscriptionID);
}

jsonx::Value ToJSON(const OneTimeProductPayload& p) { return productJSON(p, "sku", &OneTimeProductPayload::SKU); }

jsonx::Value ToJSON(const VoidedPurchasePayload& p) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  setIfNotEmpty(v, "purchase_token", p.PurchaseToken);
  setIfNotEmpty(v, "order_id", p.OrderID);
  if (p.ProductType != 0) v.AppendMember("product_type", jsonx::Value::Int(p.ProductType));
  if (p.RefundType != 0) v.AppendMember("refund_type", jsonx::Value::Int(p.RefundType));
  return v;
}

jsonx::Value ToJSON(const DecodedNotification& n) { return ToJSON(DecodedNotification(n)); }

jsonx::Value ToJSON(DecodedNotification&& n) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("kind", jsonx::Value::String(std::string(KindName(n.Kind))));
  setIfNotEmpty(v, "version", n.Version);
  setIfNotEmpty(v, "package_name", n.PackageName);
  setIfNotEmpty(v, "event_time_millis", n.EventTimeMillis);
  if (n.Subscription) v.AppendMember("subscription", ToJSON(*n.Subscription));
  if (n.OneTimeProduct) v.AppendMember("one_time_product", ToJSON(*n.OneTimeProduct));
  if (n.Voided) v.AppendMember("voided_purchase", ToJSON(*n.Voided));
  if (n.TestNotification.is_object() && !n.TestNotification.empty()) {
    v.AppendMember("test_notification", std::move(n.TestNotification));
  }
  if (n.Raw.is_object() && !n.Raw.empty()) v.AppendMember("raw", std::move(n.Raw));
  return v;
}

}  // namespace vantor::rtdn
