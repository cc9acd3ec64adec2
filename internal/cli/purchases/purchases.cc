#include "internal/cli/purchases/purchases.h"

#include <string>
#include <utility>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"
#include "internal/timex/proto_duration.h"

namespace vantor::cli::purchases {

namespace {

const apijson::Type kLegacyDeferRequest{.Name = "SubscriptionPurchasesDeferRequest"};
const apijson::Type kCancelRequest{.Name = "CancelSubscriptionPurchaseRequest"};
const apijson::Type kDeferRequest{.Name = "DeferSubscriptionPurchaseRequest"};
const apijson::Type kRevokeRequest{.Name = "RevokeSubscriptionPurchaseRequest"};

constexpr const char* kPurchasesLongHelp =
    "Verify and manage in-app purchases and subscriptions.\n"
    "\n"
    "Use these commands for server-side purchase validation and subscription management: look\n"
    "up a purchase by its purchase token, acknowledge or consume it, cancel, defer or revoke a\n"
    "subscription, and list voided purchases (refunds and chargebacks).";

constexpr const char* kProductsV2LongHelp =
    "Verify in-app product purchases with the v2 API.\n"
    "\n"
    "The v2 API is keyed by the purchase token alone, supports multi-quantity purchases and\n"
    "reports the purchase state through improved status fields.";

constexpr const char* kSubscriptionsV2LongHelp =
    "Verify and mutate subscription purchases with the v2 API.\n"
    "\n"
    "The mutation commands take the Google API request JSON through --json, so new request\n"
    "fields can be used as soon as the API offers them, without waiting for flags of their own.";

constexpr const char* kProductsGetLongHelp =
    "Get the details of a one-time product purchase, to verify it on your server.\n"
    "\n"
    "The answer's state fields:\n"
    "  purchaseState         0 purchased, 1 canceled, 2 pending\n"
    "  consumptionState      0 yet to be consumed, 1 consumed\n"
    "  acknowledgementState  0 yet to be acknowledged, 1 acknowledged\n"
    "\n"
    "Example:\n"
    "  vantor purchases products get --package com.example.app --product-id coins_100 --token <token>";

constexpr const char* kProductsAcknowledgeLongHelp =
    "Acknowledge a one-time product purchase.\n"
    "\n"
    "Purchases must be acknowledged within 3 days, or Google Play refunds them automatically\n"
    "and revokes the purchase.\n"
    "\n"
    "Example:\n"
    "  vantor purchases products acknowledge --package com.example.app --product-id premium --token <token>";

constexpr const char* kProductsConsumeLongHelp =
    "Consume a one-time product purchase.\n"
    "\n"
    "Consuming a consumable product (coins, lives...) lets the user buy it again.\n"
    "\n"
    "Example:\n"
    "  vantor purchases products consume --package com.example.app --product-id coins_100 --token <token>";

constexpr const char* kProductsV2GetLongHelp =
    "Get the details of a one-time product purchase with the v2 API.\n"
    "\n"
    "The answer's state fields:\n"
    "  purchaseStateContext.purchaseState  PURCHASED, CANCELLED or PENDING\n"
    "  acknowledgementState                ACKNOWLEDGEMENT_STATE_PENDING or ACKNOWLEDGEMENT_STATE_ACKNOWLEDGED\n"
    "  productLineItem                     one entry per product, with its quantity and offer details\n"
    "\n"
    "Example:\n"
    "  vantor purchases productsv2 get --package com.example.app --token <token>";

constexpr const char* kSubscriptionsGetLongHelp =
    "Get the details of a subscription purchase.\n"
    "\n"
    "Runs on the v2 API (purchases.subscriptionsv2.get), keyed by the purchase token alone; the\n"
    "answer carries the subscription state, its line items with their expiry times, and the etag\n"
    "that \"vantor purchases subscriptionsv2 defer\" needs.\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptions get --package com.example.app --token <token>";

constexpr const char* kSubscriptionsAcknowledgeLongHelp =
    "Acknowledge a subscription purchase.\n"
    "\n"
    "Purchases must be acknowledged within 3 days, or Google Play refunds them automatically\n"
    "and revokes the subscription.\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptions acknowledge --package com.example.app --subscription-id premium --token "
    "<token>";

constexpr const char* kSubscriptionsCancelLongHelp =
    "Cancel a subscription purchase through the legacy API (shut down on 2028-08-31).\n"
    "\n"
    "The subscription stays active until the end of its current billing period and does not\n"
    "renew. Prefer \"vantor purchases subscriptionsv2 cancel\".\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptions cancel --package com.example.app --subscription-id premium --token <token> "
    "--confirm";

constexpr const char* kSubscriptionsDeferLongHelp =
    "Defer the renewal of a subscription through the legacy API (shut down on 2028-08-31).\n"
    "\n"
    "Prefer \"vantor purchases subscriptionsv2 defer\". The JSON is a SubscriptionPurchasesDeferRequest:\n"
    "  {\"deferralInfo\": {\"expectedExpiryTimeMillis\": \"1767225600000\",\n"
    "                    \"desiredExpiryTimeMillis\": \"1769904000000\"}}\n"
    "\n"
    "The deferral only happens when expectedExpiryTimeMillis is the subscription's current\n"
    "expiry time. The desired expiry time must be in the future, later than the current expiry\n"
    "time, and at most one year ahead.\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptions defer --package com.example.app --subscription-id premium --token <token> "
    "--json @defer.json";

constexpr const char* kSubscriptionsRevokeLongHelp =
    "Revoke a subscription immediately with a full refund.\n"
    "\n"
    "The subscription ends at once and the user gets the latest charge of each item back. The\n"
    "command runs on the token-keyed v2 endpoint, so --subscription-id is accepted but ignored.\n"
    "For control over the refund mode (full, prorated or per item) use\n"
    "\"vantor purchases subscriptionsv2 revoke\".\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptions revoke --package com.example.app --token <token> --confirm";

constexpr const char* kSubscriptionsV2GetLongHelp =
    "Get the details of a subscription purchase with the v2 API.\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptionsv2 get --package com.example.app --token <token>";

constexpr const char* kSubscriptionsV2CancelLongHelp =
    "Cancel a subscription purchase with the v2 API.\n"
    "\n"
    "The JSON is a CancelSubscriptionPurchaseRequest, for example:\n"
    "  {\"cancellationContext\": {\"cancellationType\": \"USER_REQUESTED_STOP_RENEWALS\"}}\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptionsv2 cancel --package com.example.app --token <token> --json @cancel.json "
    "--confirm";

constexpr const char* kSubscriptionsV2DeferLongHelp =
    "Defer the renewal of a subscription with the v2 API.\n"
    "\n"
    "The JSON is a DeferSubscriptionPurchaseRequest. Its deferralContext needs the etag from\n"
    "\"vantor purchases subscriptionsv2 get\" and a deferDuration in seconds, for example:\n"
    "  {\"deferralContext\": {\"etag\": \"<etag>\", \"deferDuration\": \"604800s\"}}\n"
    "\n"
    "The API refuses the deferral when the etag is no longer the subscription's latest. Set\n"
    "\"validateOnly\": true in the deferralContext to check the effect without deferring.\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptionsv2 defer --package com.example.app --token <token> --json @defer.json";

constexpr const char* kSubscriptionsV2RevokeLongHelp =
    "Revoke a subscription purchase with the v2 API.\n"
    "\n"
    "The JSON is a RevokeSubscriptionPurchaseRequest whose revocationContext names one refund\n"
    "mode: fullRefund, proratedRefund or itemBasedRefund. A full refund:\n"
    "  {\"revocationContext\": {\"fullRefund\": {}}}\n"
    "\n"
    "Example:\n"
    "  vantor purchases subscriptionsv2 revoke --package com.example.app --token <token> --json @revoke.json "
    "--confirm";

constexpr const char* kVoidedListLongHelp =
    "List voided purchases.\n"
    "\n"
    "Voided purchases are purchases that were refunded (by you or by Google), canceled, or\n"
    "charged back by a payment processor. Use the list to revoke what those purchases granted.\n"
    "\n"
    "--type selects what is listed:\n"
    "  0  voided one-time product purchases only (the API's default)\n"
    "  1  voided one-time product purchases and voided subscription purchases\n"
    "\n"
    "Example:\n"
    "  vantor purchases voided list --package com.example.app --start-time 1767225600000 --paginate";

// A leaf's --token.
std::string* tokenFlag(const leaf::Leaf& l) { return l.Flags->String("token", "", "Purchase token"); }

std::string* subscriptionIdFlag(const leaf::Leaf& l, const std::string& help = "Subscription ID") {
  return l.Flags->String("subscription-id", "", help);
}

bool* confirmFlag(const leaf::Leaf& l, const std::string& help) { return l.Flags->Bool("confirm", false, help); }

std::string* jsonFlag(const leaf::Leaf& l, const std::string& type) {
  return l.Flags->String("json", "", type + " JSON (or @file)");
}

// A leaf keyed by product id and token (purchases.products).
struct productLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* product_id;
  std::string* token;
};

productLeaf newProductLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* product_id = l.Flags->String("product-id", "", "Product ID (SKU)");
  return {cmd, l, product_id, tokenFlag(l)};
}

// A call of a purchases.products method; the ids go out as typed.
googleapi::Call productCall(std::string_view method, const leaf::Play& play, const std::string& product_id,
                            const std::string& token) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("productId", product_id).Path("token", token);
}

// A call of a legacy purchases.subscriptions method.
googleapi::Call subscriptionCall(std::string_view method, const leaf::Play& play, const std::string& subscription_id,
                                 const std::string& token) {
  return googleapi::Call(method)
      .Path("packageName", play.Package)
      .Path("subscriptionId", subscription_id)
      .Path("token", token);
}

// A call of a token-keyed method (productsv2, subscriptionsv2).
googleapi::Call tokenCall(std::string_view method, const leaf::Play& play, const std::string& token) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("token", token);
}

// The acknowledge body: the developer payload as typed, only when it is not blank.
jsonx::Value acknowledgeBody(const std::string& payload) {
  jsonx::Value body = jsonx::Value::EmptyObject();
  if (!textx::TrimSpace(payload).empty()) body.Set("developerPayload", payload);
  return body;
}

// A leaf that reads nothing but the token: the service, the package and one get.
command::CommandPtr tokenGetLeaf(leaf::LeafTexts def, std::string_view method) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* token = tokenFlag(l);
  return leaf::Handle(cmd, l, [l = l, token, method = std::string(method)](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("token", token)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output, tokenCall(method, *play, *token));
  });
}

// A subscriptionsv2 mutation behind --confirm (cancel, revoke): --token, --json and --confirm
// checked first, the request read after the package, and on success {<done>: true, "token": the
// token as typed}.
command::CommandPtr confirmedV2Leaf(leaf::LeafTexts def, const apijson::Type& request, std::string_view method,
                                    const std::string& confirm_help, std::string_view done) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* token = tokenFlag(l);
  std::string* json = jsonFlag(l, std::string(request.Name));
  bool* confirm = confirmFlag(l, confirm_help);
  return leaf::Handle(
      cmd, l, [=, l = l, method = std::string(method), done = std::string(done)](const ctx::Context& c) -> errs::Error {
        if (auto err = leaf::CheckRequired(
                {leaf::Text("token", token), leaf::Text("json", json), leaf::Switch("confirm", confirm)})) {
          return err;
        }
        auto play = leaf::OpenPlay(c, *l.Package);
        if (!play.ok()) return play.error();
        auto body = leaf::ReadBody(*json, request);
        if (!body.ok()) return body.error();
        return leaf::CallAndConfirm(c, *play, l.Output,
                                    tokenCall(method, *play, *token).Body(apijson::Encode(*body, request)),
                                    leaf::Confirmation({{done, true}, {"token", *token}}));
      });
}

// The deferral checks of subscriptionsv2 defer, made before any configuration is read: a
// non-blank etag, and a duration above zero in the Duration type's JSON form.
errs::Error checkDeferral(const jsonx::Value& body) {
  const jsonx::Value& context = body.Get("deferralContext");
  if (!context.is_object() || textx::TrimSpace(context.Get("etag").string_value()).empty()) {
    return errs::New("deferralContext and deferralContext.etag are required");
  }
  auto duration = timex::ParseProtoDuration(context.Get("deferDuration").string_value());
  if (!duration || !duration->Positive()) {
    return errs::New(
        "deferralContext.deferDuration must be a positive protobuf duration in seconds, for example 604800s");
  }
  return {};
}

}  // namespace

// ---- products ----

command::CommandPtr ProductsGetCommand() {
  auto [cmd, l, id, token] =
      newProductLeaf({.Path = "purchases products get",
                      .ShortUsage = "vantor purchases products get --package <name> --product-id <id> --token <token>",
                      .ShortHelp = "Get purchase details for verification.",
                      .LongHelp = kProductsGetLongHelp});
  return leaf::Handle(cmd, l, [l = l, id = id, token = token](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Text("token", token)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              productCall("androidpublisher.purchases.products.get", *play, *id, *token));
  });
}

command::CommandPtr ProductsAcknowledgeCommand() {
  auto [cmd, l, id, token] = newProductLeaf(
      {.Path = "purchases products acknowledge",
       .ShortUsage = "vantor purchases products acknowledge --package <name> --product-id <id> --token <token>",
       .ShortHelp = "Acknowledge a purchase.",
       .LongHelp = kProductsAcknowledgeLongHelp});
  std::string* payload = shared::UserTextFlag(*l.Flags, "developer-payload", "", "Optional developer payload");
  return leaf::Handle(cmd, l, [l = l, id = id, token = token, payload](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Text("token", token)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndConfirm(c, *play, l.Output,
                                productCall("androidpublisher.purchases.products.acknowledge", *play, *id, *token)
                                    .Body(acknowledgeBody(*payload)),
                                leaf::Confirmation({{"acknowledged", true}, {"productId", *id}}));
  });
}

command::CommandPtr ProductsConsumeCommand() {
  auto [cmd, l, id, token] = newProductLeaf(
      {.Path = "purchases products consume",
       .ShortUsage = "vantor purchases products consume --package <name> --product-id <id> --token <token>",
       .ShortHelp = "Consume a purchase (for consumable products).",
       .LongHelp = kProductsConsumeLongHelp});
  return leaf::Handle(cmd, l, [l = l, id = id, token = token](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Text("token", token)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndConfirm(c, *play, l.Output,
                                productCall("androidpublisher.purchases.products.consume", *play, *id, *token),
                                leaf::Confirmation({{"consumed", true}, {"productId", *id}}));
  });
}

command::CommandPtr ProductsCommand() {
  return shared::NewGroup(
      {.Name = "products",
       .ShortUsage = "vantor purchases products <subcommand> [flags]",
       .ShortHelp = "Verify and manage in-app product purchases.",
       .Subcommands = {ProductsGetCommand(), ProductsAcknowledgeCommand(), ProductsConsumeCommand()}});
}

// ---- productsv2 ----

command::CommandPtr ProductsV2GetCommand() {
  return tokenGetLeaf({.Path = "purchases productsv2 get",
                       .ShortUsage = "vantor purchases productsv2 get --package <name> --token <token>",
                       .ShortHelp = "Get purchase details using v2 API.",
                       .LongHelp = kProductsV2GetLongHelp},
                      "androidpublisher.purchases.productsv2.getproductpurchasev2");
}

command::CommandPtr ProductsV2Command() {
  return shared::NewGroup({.Name = "productsv2",
                           .ShortUsage = "vantor purchases productsv2 <subcommand> [flags]",
                           .ShortHelp = "Verify in-app product purchases (v2 API).",
                           .LongHelp = kProductsV2LongHelp,
                           .Subcommands = {ProductsV2GetCommand()}});
}

// ---- subscriptions ----

command::CommandPtr SubscriptionsGetCommand() {
  return tokenGetLeaf({.Path = "purchases subscriptions get",
                       .ShortUsage = "vantor purchases subscriptions get --package <name> --token <token>",
                       .ShortHelp = "Get subscription purchase details (v2 API).",
                       .LongHelp = kSubscriptionsGetLongHelp},
                      "androidpublisher.purchases.subscriptionsv2.get");
}

command::CommandPtr SubscriptionsAcknowledgeCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "purchases subscriptions acknowledge",
       .ShortUsage =
           "vantor purchases subscriptions acknowledge --package <name> --subscription-id <id> --token <token>",
       .ShortHelp = "Acknowledge a subscription purchase.",
       .LongHelp = kSubscriptionsAcknowledgeLongHelp});
  std::string* id = subscriptionIdFlag(l);
  std::string* token = tokenFlag(l);
  std::string* payload = shared::UserTextFlag(*l.Flags, "developer-payload", "", "Optional developer payload");
  return leaf::Handle(cmd, l, [l = l, id, token, payload](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("subscription-id", id), leaf::Text("token", token)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndConfirm(
        c, *play, l.Output,
        subscriptionCall("androidpublisher.purchases.subscriptions.acknowledge", *play, *id, *token)
            .Body(acknowledgeBody(*payload)),
        leaf::Confirmation({{"acknowledged", true}, {"subscriptionId", *id}}));
  });
}

command::CommandPtr SubscriptionsCancelCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "purchases subscriptions cancel",
       .ShortUsage =
           "vantor purchases subscriptions cancel --package <name> --subscription-id <id> --token <token> --confirm",
       .ShortHelp = "DEPRECATED: Cancel via the legacy API; prefer subscriptionsv2 cancel.",
       .LongHelp = kSubscriptionsCancelLongHelp});
  std::string* id = subscriptionIdFlag(l);
  std::string* token = tokenFlag(l);
  bool* confirm = confirmFlag(l, "Confirm cancellation");
  return leaf::Handle(cmd, l, [l = l, id, token, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("subscription-id", id), leaf::Text("token", token), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndConfirm(c, *play, l.Output,
                                subscriptionCall("androidpublisher.purchases.subscriptions.cancel", *play, *id, *token),
                                leaf::Confirmation({{"canceled", true}, {"subscriptionId", *id}}));
  });
}

command::CommandPtr SubscriptionsDeferCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "purchases subscriptions defer",
       .ShortUsage =
           "vantor purchases subscriptions defer --package <name> --subscription-id <id> --token <token> --json <json>",
       .ShortHelp = "DEPRECATED: Defer via the legacy API; prefer subscriptionsv2 defer.",
       .LongHelp = kSubscriptionsDeferLongHelp});
  std::string* id = subscriptionIdFlag(l);
  std::string* token = tokenFlag(l);
  std::string* json = jsonFlag(l, "DeferralInfo");
  return leaf::Handle(cmd, l, [l = l, id, token, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("subscription-id", id), leaf::Text("token", token), leaf::Text("json", json)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, kLegacyDeferRequest);
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              subscriptionCall("androidpublisher.purchases.subscriptions.defer", *play, *id, *token)
                                  .Body(apijson::Encode(*body, kLegacyDeferRequest)));
  });
}

command::CommandPtr SubscriptionsRevokeCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "purchases subscriptions revoke",
                     .ShortUsage = "vantor purchases subscriptions revoke --package <name> --token <token> --confirm",
                     .ShortHelp = "Revoke a subscription immediately with a full refund.",
                     .LongHelp = kSubscriptionsRevokeLongHelp});
  std::string* id = subscriptionIdFlag(l, "Subscription ID (deprecated: ignored, the v2 endpoint is keyed by token)");
  std::string* token = tokenFlag(l);
  bool* confirm = confirmFlag(l, "Confirm revocation");
  return leaf::Handle(cmd, l, [l = l, id, token, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("token", token), leaf::Switch("confirm", confirm)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    jsonx::Value full_refund = jsonx::Value::EmptyObject().AppendMember("fullRefund", jsonx::Value::EmptyObject());
    return leaf::CallAndConfirm(
        c, *play, l.Output,
        tokenCall("androidpublisher.purchases.subscriptionsv2.revoke", *play, *token)
            .Body(jsonx::Value::EmptyObject().AppendMember("revocationContext", std::move(full_refund))),
        leaf::Confirmation({{"revoked", true}, {"subscriptionId", *id}}));
  });
}

command::CommandPtr SubscriptionsCommand() {
  return shared::NewGroup(
      {.Name = "subscriptions",
       .ShortUsage = "vantor purchases subscriptions <subcommand> [flags]",
       .ShortHelp = "Verify and manage subscription purchases.",
       .Subcommands = {SubscriptionsGetCommand(), SubscriptionsAcknowledgeCommand(), SubscriptionsCancelCommand(),
                       SubscriptionsDeferCommand(), SubscriptionsRevokeCommand()}});
}

// ---- subscriptionsv2 ----

command::CommandPtr SubscriptionsV2GetCommand() {
  return tokenGetLeaf({.Path = "purchases subscriptionsv2 get",
                       .ShortUsage = "vantor purchases subscriptionsv2 get --package <name> --token <token>",
                       .ShortHelp = "Get subscription purchase details (v2 API).",
                       .LongHelp = kSubscriptionsV2GetLongHelp},
                      "androidpublisher.purchases.subscriptionsv2.get");
}

command::CommandPtr SubscriptionsV2CancelCommand() {
  return confirmedV2Leaf(
      {.Path = "purchases subscriptionsv2 cancel",
       .ShortUsage = "vantor purchases subscriptionsv2 cancel --package <name> --token <token> --json <json> --confirm",
       .ShortHelp = "Cancel a subscription purchase (v2 API).",
       .LongHelp = kSubscriptionsV2CancelLongHelp},
      kCancelRequest, "androidpublisher.purchases.subscriptionsv2.cancel", "Confirm cancellation", "canceled");
}

command::CommandPtr SubscriptionsV2DeferCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "purchases subscriptionsv2 defer",
       .ShortUsage = "vantor purchases subscriptionsv2 defer --package <name> --token <token> --json <json>",
       .ShortHelp = "Defer subscription renewal (v2 API).",
       .LongHelp = kSubscriptionsV2DeferLongHelp});
  std::string* token = tokenFlag(l);
  std::string* json = jsonFlag(l, "DeferSubscriptionPurchaseRequest");
  return leaf::Handle(cmd, l, [l = l, token, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("token", token), leaf::Text("json", json)})) return err;
    auto body = leaf::ReadBody(*json, kDeferRequest);
    if (!body.ok()) return body.error();
    if (auto err = checkDeferral(*body)) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              tokenCall("androidpublisher.purchases.subscriptionsv2.defer", *play, *token)
                                  .Body(apijson::Encode(*body, kDeferRequest)));
  });
}

command::CommandPtr SubscriptionsV2RevokeCommand() {
  return confirmedV2Leaf(
      {.Path = "purchases subscriptionsv2 revoke",
       .ShortUsage = "vantor purchases subscriptionsv2 revoke --package <name> --token <token> --json <json> --confirm",
       .ShortHelp = "Revoke a subscription purchase (v2 API).",
       .LongHelp = kSubscriptionsV2RevokeLongHelp},
      kRevokeRequest, "androidpublisher.purchases.subscriptionsv2.revoke", "Confirm revocation", "revoked");
}

command::CommandPtr SubscriptionsV2Command() {
  return shared::NewGroup({.Name = "subscriptionsv2",
                           .ShortUsage = "vantor purchases subscriptionsv2 <subcommand> [flags]",
                           .ShortHelp = "Verify and mutate subscription purchases (v2 API).",
                           .LongHelp = kSubscriptionsV2LongHelp,
                           .Subcommands = {SubscriptionsV2GetCommand(), SubscriptionsV2CancelCommand(),
                                           SubscriptionsV2DeferCommand(), SubscriptionsV2RevokeCommand()}});
}

// ---- voided ----

command::CommandPtr VoidedListCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "purchases voided list",
       .ShortUsage = "vantor purchases voided list --package <name> [--start-time <ms>] [--end-time <ms>]",
       .ShortHelp = "List voided purchases.",
       .LongHelp = kVoidedListLongHelp});
  int64_t* start_time = l.Flags->Int64("start-time", 0, "Start time in milliseconds since epoch");
  int64_t* end_time = l.Flags->Int64("end-time", 0, "End time in milliseconds since epoch");
  int64_t* max_results = l.Flags->Int("max-results", 100, "Maximum results per page");
  // The API's own meaning of the values, which the long help repeats.
  int64_t* type = l.Flags->Int("type", 0,
                               "Voided purchase type: 0=one-time products only (default), 1=one-time products and "
                               "subscriptions");
  bool* include_quantity = l.Flags->Bool("include-quantity", false, "Include quantity information");
  bool* paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = googleapi::Call("androidpublisher.purchases.voidedpurchases.list")
                               .Path("packageName", play->Package)
                               .Query("maxResults", std::to_string(*max_results));
    // Values of 0 or less are not sent: the API's defaults apply.
    for (auto [name, value] :
         {std::pair<const char*, int64_t>{"startTime", *start_time},
          std::pair<const char*, int64_t>{"endTime", *end_time}, std::pair<const char*, int64_t>{"type", *type}}) {
      if (value > 0) call.Query(name, std::to_string(value));
    }
    if (*include_quantity) call.Query("includeQuantityBasedPartialRefund", "true");
    return leaf::ListAndPrint(
        c, *play, l.Output, call,
        {.ItemsMember = "voidedPurchases",
         .Paginate = *paginate,
         .Pages = {.TokenParam = "token", .NextTokenField = "tokenPagination.nextPageToken", .Guard = nullptr}});
  });
}

command::CommandPtr VoidedCommand() {
  return shared::NewGroup({.Name = "voided",
                           .ShortUsage = "vantor purchases voided <subcommand> [flags]",
                           .ShortHelp = "Track voided purchases (refunds, chargebacks).",
                           .Subcommands = {VoidedListCommand()}});
}

command::CommandPtr PurchasesCommand() {
  return shared::NewGroup({.Name = "purchases",
                           .ShortUsage = "vantor purchases <subcommand> [flags]",
                           .LongHelp = kPurchasesLongHelp,
                           .Subcommands = {ProductsCommand(), ProductsV2Command(), SubscriptionsCommand(),
                                           SubscriptionsV2Command(), VoidedCommand()}});
}

}  // namespace vantor::cli::purchases
