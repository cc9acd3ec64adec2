#include "internal/cli/purchaseoptions/purchaseoptions.h"

#include <string>
#include <utility>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::purchaseoptions {

namespace {

constexpr const char* kGroupLongHelp =
    "Manage one-time product purchase options.\n"
    "\n"
    "Purchase options define how a one-time product can be purchased, including pricing,\n"
    "availability and regional configurations. They are created and edited as part of their\n"
    "product (vantor onetimeproducts); the offers within them are managed with vantor otp-offers.";

constexpr const char* kBatchUpdateStatesLongHelp =
    "Batch activate/deactivate purchase options.\n"
    "\n"
    "Each request must contain exactly one of activatePurchaseOptionRequest and\n"
    "deactivatePurchaseOptionRequest.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"activatePurchaseOptionRequest\": {\"packageName\": \"com.example.app\", \"productId\": "
    "\"premium_item\",\n"
    "                                         \"purchaseOptionId\": \"default\"}},\n"
    "      {\"deactivatePurchaseOptionRequest\": {\"packageName\": \"com.example.app\", \"productId\": "
    "\"basic_item\",\n"
    "                                           \"purchaseOptionId\": \"legacy_option\"}}\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchDeleteLongHelp =
    "Batch delete purchase options.\n"
    "\n"
    "Up to 100 requests per batch. With \"force\": true the offers of the purchase option are\n"
    "deleted too. --confirm is required.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": "
    "\"legacy_option\"},\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": "
    "\"old_option\",\n"
    "       \"force\": true}\n"
    "    ]\n"
    "  }";

// The texts of a leaf: every short usage names the package, the product and --json.
leaf::LeafTexts texts(std::string_view word, std::string_view usage_rest, std::string short_help,
                      std::string long_help) {
  return leaf::GroupLeafTexts("purchase-options", word, " --product-id <id> --json <json>", usage_rest,
                              std::move(short_help), std::move(long_help));
}

const leaf::IDFlag kProduct{"product-id", "One-time product ID", "productId"};

}  // namespace

// Both bodies are read strictly once the package name is known, and sent as read.
command::CommandPtr BatchUpdateStatesCommand() {
  return leaf::SimpleLeaf({.Texts = texts("batch-update-states", "", "Batch activate/deactivate purchase options.",
                                          kBatchUpdateStatesLongHelp),
                           .IDs = {kProduct},
                           .Method = "androidpublisher.monetization.onetimeproducts.purchaseOptions.batchUpdateStates",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "BatchUpdatePurchaseOptionStatesRequest JSON (or @file)",
                           .BodyType = "BatchUpdatePurchaseOptionStatesRequest"});
}

// --confirm is checked before the body is read: a malformed body is not reported without it.
command::CommandPtr BatchDeleteCommand() {
  return leaf::SimpleLeaf(
      {.Texts = texts("batch-delete", " --confirm", "Batch delete purchase options.", kBatchDeleteLongHelp),
       .IDs = {kProduct},
       .Method = "androidpublisher.monetization.onetimeproducts.purchaseOptions.batchDelete",
       .Send = leaf::Body::kJSON,
       .JSONHelp = "BatchDeletePurchaseOptionsRequest JSON (or @file)",
       .BodyType = "BatchDeletePurchaseOptionsRequest",
       .Confirm = true,
       .Result = leaf::Prints::kDeleted});
}

command::CommandPtr PurchaseOptionsCommand() {
  return shared::NewGroup({.Name = "purchase-options",
                           .ShortUsage = "vantor purchase-options <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {BatchUpdateStatesCommand(), BatchDeleteCommand()}});
}

}  // namespace vantor::cli::purchaseoptions
