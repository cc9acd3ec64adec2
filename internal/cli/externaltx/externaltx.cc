#include "internal/cli/externaltx/externaltx.h"

#include <string>
#include <utility>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::externaltx {

namespace {

const apijson::Type kTransaction{.Name = "ExternalTransaction"};
const apijson::Type kRefundRequest{.Name = "RefundExternalTransactionRequest"};

constexpr const char* kGroupLongHelp =
    "Report external transactions for EU Digital Markets Act compliance.\n"
    "\n"
    "Apps distributed in the EU may sell through payment systems other than Google Play's, for\n"
    "example the developer's own web payment system. Each such transaction, and each refund of\n"
    "one, is reported to Google with these commands.";

constexpr const char* kCreateLongHelp =
    "Report a new external transaction.\n"
    "\n"
    "The JSON is an ExternalTransaction; the package name and the transaction id come from the\n"
    "command line. Example:\n"
    "  {\n"
    "    \"originalPreTaxAmount\": {\"priceMicros\": \"9990000\", \"currency\": \"EUR\"},\n"
    "    \"originalTaxAmount\": {\"priceMicros\": \"1900000\", \"currency\": \"EUR\"},\n"
    "    \"transactionTime\": \"2025-01-15T10:00:00Z\",\n"
    "    \"oneTimeTransaction\": {\"externalTransactionToken\": \"<token>\"},\n"
    "    \"userTaxAddress\": {\"regionCode\": \"DE\"}\n"
    "  }\n"
    "\n"
    "Recurring subscriptions use \"recurringTransaction\" instead of \"oneTimeTransaction\".\n"
    "\n"
    "Example:\n"
    "  vantor external-transactions create --package com.example.app --external-transaction-id tx-1001 "
    "--json @tx.json";

constexpr const char* kRefundLongHelp =
    "Report a refund for an external transaction.\n"
    "\n"
    "The JSON is a RefundExternalTransactionRequest. A full refund:\n"
    "  {\"refundTime\": \"2025-01-20T10:00:00Z\", \"fullRefund\": {}}\n"
    "A partial refund:\n"
    "  {\"refundTime\": \"2025-01-20T10:00:00Z\",\n"
    "   \"partialRefund\": {\"refundPreTaxAmount\": {\"priceMicros\": \"5000000\", \"currency\": \"EUR\"}}}\n"
    "\n"
    "Example:\n"
    "  vantor external-transactions refund --package com.example.app --external-transaction-id tx-1001 "
    "--json @refund.json --confirm";

// A leaf with --external-transaction-id.
struct transactionLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* id;
};

transactionLeaf newTransactionLeaf(leaf::LeafTexts def, const std::string& id_help = "External transaction ID") {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  return {cmd, l, l.Flags->String("external-transaction-id", "", id_help)};
}

// A call on the transaction's resource name, applications/<package>/externalTransactions/<id>,
// each segment escaped so that an id cannot reach another path.
googleapi::Call transactionCall(std::string_view method, const leaf::Play& play, const std::string& id) {
  return googleapi::Call(method).PathSegments("name", {"applications", play.Package, "externalTransactions", id});
}

}  // namespace

command::CommandPtr CreateCommand() {
  auto [cmd, l, id] = newTransactionLeaf(
      {.Path = "external-transactions create",
       .ShortUsage =
           "vantor external-transactions create --package <name> --external-transaction-id <id> --json <json>",
       .ShortHelp = "Report a new external transaction.",
       .LongHelp = kCreateLongHelp},
      "External transaction ID (your system's ID)");
  std::string* json = l.Flags->String("json", "", "ExternalTransaction JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, id = id, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("external-transaction-id", id), leaf::Text("json", json)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, kTransaction);
    if (!body.ok()) return body.error();
    leaf::SetIdentities(*body, {{"packageName", play->Package}, {"externalTransactionId", *id}});
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.externaltransactions.createexternaltransaction")
                                  .PathSegments("parent", {"applications", play->Package})
                                  .Query("externalTransactionId", *id)
                                  .Body(apijson::Encode(*body, kTransaction)));
  });
}

command::CommandPtr GetCommand() {
  auto [cmd, l, id] = newTransactionLeaf(
      {.Path = "external-transactions get",
       .ShortUsage = "vantor external-transactions get --package <name> --external-transaction-id <id>",
       .ShortHelp = "Get external transaction details."});
  return leaf::Handle(cmd, l, [l = l, id = id](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("external-transaction-id", id)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        transactionCall("androidpublisher.externaltransactions.getexternaltransaction", *play, *id));
  });
}

command::CommandPtr RefundCommand() {
  auto [cmd, l, id] = newTransactionLeaf(
      {.Path = "external-transactions refund",
       .ShortUsage = "vantor external-transactions refund --package <name> --external-transaction-id <id> --json "
                     "<json> --confirm",
       .ShortHelp = "Report a refund for an external transaction.",
       .LongHelp = kRefundLongHelp});
  std::string* json = l.Flags->String("json", "", "Refund JSON (or @file)");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm refund");
  return leaf::Handle(cmd, l, [l = l, id = id, json, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("external-transaction-id", id), leaf::Text("json", json), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, kRefundRequest);
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        transactionCall("androidpublisher.externaltransactions.refundexternaltransaction", *play, *id)
            .Body(apijson::Encode(*body, kRefundRequest)));
  });
}

command::CommandPtr ExternalTxCommand() {
  return shared::NewGroup({.Name = "external-transactions",
                           .ShortUsage = "vantor external-transactions <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {CreateCommand(), GetCommand(), RefundCommand()}});
}

}  // namespace vantor::cli::externaltx
