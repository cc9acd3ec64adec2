#include "internal/cli/orders/orders.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/googleapi/actionable.h"
#include "internal/jsonx/decode.h"
#include "internal/textx/format.h"

namespace vantor::cli::orders {

namespace {

// The most order ids one batch request takes.
constexpr size_t kMaxBatchOrderIDs = 1000;
// The most usage events one refund review takes.
constexpr size_t kMaxUsageEvents = 1000;
// The largest consumption percentage, in thousandths of a percent (100 %).
constexpr int64_t kMaxMilliunits = 100000;

constexpr const char* kOrdersLongHelp =
    "Manage orders and refunds.\n"
    "\n"
    "Orders represent completed transactions for in-app products and subscriptions.";

constexpr const char* kRefundLongHelp =
    "Refund an order.\n"
    "\n"
    "Without --revoke the payment is refunded and the user keeps access to the purchased item.\n"
    "With --revoke the entitlement is also taken away: the user loses access to the item.\n"
    "\n"
    "Example:\n"
    "  vantor orders refund --package com.example.app --order-id GPA.1234-5678-9012-34567 --revoke --confirm";

constexpr const char* kReviewRefundLongHelp =
    "Submit an explicit preference for a pending refund review.\n"
    "\n"
    "The command submits evidence and your explicit developer preference for a pending refund.\n"
    "Vantor does not decide whether a refund should be approved: supply the exact request from\n"
    "your own operational review and confirm its submission with --confirm.\n"
    "\n"
    "The JSON is an OrdersReviewRefundRequest: pendingRefundToken (from the pending refund\n"
    "notification), refundPreference (DECLINE, APPROVE or NEUTRAL), sampleContentProvided\n"
    "(true or false, always required), and optionally consumptionPercentageMilliunits (0 to\n"
    "100000; 45200 is 45.2 %) and consumptionUsageEvents (at most 1000).\n"
    "\n"
    "Example:\n"
    "  vantor orders review-refund --package dev.example.app --order-id GPA.123 --confirm \\\n"
    "    --json '{\"pendingRefundToken\":\"<token>\",\"refundPreference\":\"DECLINE\",\"sampleContentProvided\":true}'";

// The ids of --order-ids: split at every ",", trimmed, empty pieces and repeats dropped (the
// first occurrence kept, in order); between 1 and kMaxBatchOrderIDs of them.
errs::Result<std::vector<std::string>> parseOrderIDs(const std::string& text) {
  std::vector<std::string> ids = shared::SplitUniqueCSV(text);
  if (ids.empty()) return errs::New("--order-ids requires at least one order ID");
  if (ids.size() > kMaxBatchOrderIDs) {
    return errs::New("--order-ids supports at most 1,000 unique IDs per official batch request");
  }
  return ids;
}

// A refund review as read from --json.
struct reviewRequest {
  std::string pending_refund_token;
  std::string refund_preference;
  bool sample_content_provided = false;
  // Whether the top-level object holds "sampleContentProvided", spelled so, as true or false.
  bool sample_content_given = false;
  int64_t consumption_milliunits = 0;
  // The usage events as given (null when absent); only their count is checked.
  jsonx::Value usage_events;
};

errs::Error invalidReviewJSON(const errs::Error& cause) { return errs::Errorf("invalid --json: %w", cause); }

// Reads the review body: one JSON value that must be an object, its top-level members taken
// as a map (of equal keys the last), then read leniently as an OrdersReviewRefundRequest:
// undeclared keys ignored, names matched without regard to case, a value of the wrong type
// (a fraction or a text for the percentage) refused.
errs::Result<reviewRequest> readReviewRequest(std::string_view json) {
  jsonx::Value v;
  if (auto err = shared::LoadJSONArg(json, &v)) return invalidReviewJSON(err);
  if (!v.is_object() && !v.is_null()) {
    return invalidReviewJSON(
        errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(v), "map[string]json.RawMessage"));
  }
  std::map<std::string, jsonx::Value> members;
  for (const jsonx::Member& m : v.members()) members.insert_or_assign(m.key, m.value);
  jsonx::Value top = jsonx::Value::EmptyObject();
  for (auto& [key, value] : members) top.AppendMember(key, std::move(value));

  reviewRequest req;
  jsonx::ObjectReader r(top, jsonx::DecodePolicy::kLenient, "androidpublisher.OrdersReviewRefundRequest");
  r.Read("consumptionPercentageMilliunits", &req.consumption_milliunits)
      .Read("pendingRefundToken", &req.pending_refund_token)
      .Read("refundPreference", &req.refund_preference)
      .Read("sampleContentProvided", &req.sample_content_provided);
  if (const jsonx::Value* events = r.Field("consumptionUsageEvents")) {
    if (!events->is_null() && !events->is_array()) {
      r.Fail("consumptionUsageEvents",
             r.TypeError("consumptionUsageEvents", *events, "[]*androidpublisher.ConsumptionUsageEvent"));
    } else {
      req.usage_events = *events;
    }
  }
  if (auto err = r.Finish()) return invalidReviewJSON(err);
  const jsonx::Value* sample = top.Find("sampleContentProvided");
  req.sample_content_given = sample != nullptr && sample->is_bool();
  return req;
}

// The review checks, in order, before any configuration is read.
errs::Error checkReviewRequest(const reviewRequest& req) {
  if (textx::TrimSpace(req.pending_refund_token).empty()) return errs::New("pendingRefundToken is required");
  const std::string& preference = req.refund_preference;
  if (preference != "APPROVE" && preference != "DECLINE" && preference != "NEUTRAL") {
    return errs::New("refundPreference must be DECLINE, APPROVE, or NEUTRAL");
  }
  if (!req.sample_content_given) {
    return errs::New("sampleContentProvided is required and must be explicitly true or false");
  }
  if (req.consumption_milliunits < 0 || req.consumption_milliunits > kMaxMilliunits) {
    return errs::New("consumptionPercentageMilliunits must be between 0 and 100,000");
  }
  if (req.usage_events.size() > kMaxUsageEvents) {
    return errs::New("consumptionUsageEvents supports at most 1,000 items");
  }
  return {};
}

// The request body: the declared members in name order, a zero percentage and an empty event
// list left out, sampleContentProvided always sent (false included).
jsonx::Value reviewBody(const reviewRequest& req) {
  jsonx::Value body = jsonx::Value::EmptyObject();
  if (req.consumption_milliunits != 0) {
    body.AppendMember("consumptionPercentageMilliunits", jsonx::Value::Int(req.consumption_milliunits));
  }
  if (!req.usage_events.empty()) body.AppendMember("consumptionUsageEvents", req.usage_events);
  return std::move(body.AppendMember("pendingRefundToken", req.pending_refund_token)
                       .AppendMember("refundPreference", req.refund_preference)
                       .AppendMember("sampleContentProvided", req.sample_content_provided));
}

googleapi::Call orderCall(std::string_view method, const leaf::Play& play, const std::string& order_id) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("orderId", order_id);
}

}  // namespace

command::CommandPtr GetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "orders get",
                                 .ShortUsage = "vantor orders get --package <name> --order-id <id>",
                                 .ShortHelp = "Get order details."});
  std::string* id = l.Flags->String("order-id", "", "Order ID (e.g., GPA.1234-5678-9012-34567)");
  return leaf::Handle(cmd, l, [l = l, id](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("order-id", id)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output, orderCall("androidpublisher.orders.get", *play, *id));
  });
}

command::CommandPtr BatchGetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "orders batch-get",
                                 .ShortUsage = "vantor orders batch-get --package <name> --order-ids <id1,id2,...>",
                                 .ShortHelp = "Get multiple orders."});
  std::string* ids_flag = l.Flags->String("order-ids", "", "Comma-separated list of order IDs");
  return leaf::Handle(cmd, l, [l = l, ids_flag](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("order-ids", ids_flag)})) return err;
    auto ids = parseOrderIDs(*ids_flag);
    if (!ids.ok()) return ids.error();
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = googleapi::Call("androidpublisher.orders.batchget").Path("packageName", play->Package);
    for (std::string& id : *ids) call.AddQuery("orderIds", std::move(id));
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      auto answer = play->API().Do(bc, call);
      if (!answer.ok()) return googleapi::WrapGoogleAPIError("batch get orders", answer.error());
      return leaf::PrintResource(bc, answer->Get("orders"), l.Output);
    });
  });
}

command::CommandPtr RefundCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "orders refund",
                     .ShortUsage = "vantor orders refund --package <name> --order-id <id> [--revoke] --confirm",
                     .ShortHelp = "Refund an order.",
                     .LongHelp = kRefundLongHelp});
  std::string* id = l.Flags->String("order-id", "", "Order ID to refund");
  bool* revoke = l.Flags->Bool("revoke", false, "Revoke entitlement (user loses access)");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm refund");
  return leaf::Handle(cmd, l, [l = l, id, revoke, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("order-id", id), leaf::Switch("confirm", confirm)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = orderCall("androidpublisher.orders.refund", *play, *id);
    if (*revoke) call.Query("revoke", "true");
    return leaf::CallAndConfirm(c, *play, l.Output, call,
                                leaf::Confirmation({{"orderId", *id}, {"refunded", true}, {"revoked", *revoke}}));
  });
}

command::CommandPtr ReviewRefundCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "orders review-refund",
       .ShortUsage = "vantor orders review-refund --package <name> --order-id <id> --json <json> --confirm",
       .ShortHelp = "Submit an explicit preference for a pending refund review.",
       .LongHelp = kReviewRefundLongHelp});
  std::string* id = l.Flags->String("order-id", "", "Order ID under refund review");
  std::string* json = l.Flags->String("json", "", "OrdersReviewRefundRequest JSON (or @file)");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm submission of the refund preference");
  return leaf::Handle(cmd, l, [l = l, id, json, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("order-id", id), leaf::Text("json", json), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto req = readReviewRequest(*json);
    if (!req.ok()) return req.error();
    if (auto err = checkReviewRequest(*req)) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    const googleapi::Call call = orderCall("androidpublisher.orders.reviewrefund", *play, *id).Body(reviewBody(*req));
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      if (auto answer = play->API().Do(bc, call); !answer.ok()) {
        return googleapi::WrapGoogleAPIError("review order refund", answer.error());
      }
      return shared::PrintOutputContext(
          bc, leaf::Confirmation({{"orderId", *id}, {"refundPreference", req->refund_preference}, {"reviewed", true}}),
          l.Output.Format(), l.Output.IsPretty());
    });
  });
}

command::CommandPtr OrdersCommand() {
  return shared::NewGroup({.Name = "orders",
                           .ShortUsage = "vantor orders <subcommand> [flags]",
                           .LongHelp = kOrdersLongHelp,
                           .Subcommands = {GetCommand(), BatchGetCommand(), RefundCommand(), ReviewRefundCommand()}});
}

}  // namespace vantor::cli::orders
