#include "internal/cli/otpoffers/otpoffers.h"

#include <string>
#include <utility>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::otpoffers {

namespace {

constexpr std::string_view kOffers = "androidpublisher.monetization.onetimeproducts.purchaseOptions.offers.";

constexpr const char* kGroupLongHelp =
    "Manage one-time product purchase option offers.\n"
    "\n"
    "Offers provide promotional pricing or special terms (discounted offers, pre-order offers)\n"
    "for purchase options. Each offer is scoped to one purchase option within a one-time\n"
    "product; offers are created and changed with batch-update.";

constexpr const char* kBatchGetLongHelp =
    "Get multiple OTP offers.\n"
    "\n"
    "Up to 100 requests per batch; all requests must retrieve different offers.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\",\n"
    "       \"offerId\": \"launch_discount\"},\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\",\n"
    "       \"offerId\": \"holiday_sale\"}\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchUpdateLongHelp =
    "Batch update multiple OTP offers.\n"
    "\n"
    "Up to 100 requests per batch; all requests must update different offers. updateMask\n"
    "selects the fields to update.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\n"
    "        \"oneTimeProductOffer\": {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\",\n"
    "                                \"purchaseOptionId\": \"default\", \"offerId\": \"launch_discount\",\n"
    "                                \"offerTags\": [{\"tag\": \"launch\"}]},\n"
    "        \"regionsVersion\": {\"version\": \"2025/03\"},\n"
    "        \"updateMask\": \"oneTimeProductOffer.offerTags\"\n"
    "      }\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchUpdateStatesLongHelp =
    "Batch activate/deactivate/cancel multiple OTP offers.\n"
    "\n"
    "Each request must contain exactly one of activateOneTimeProductOfferRequest,\n"
    "deactivateOneTimeProductOfferRequest (for discounted offers) and\n"
    "cancelOneTimeProductOfferRequest (for pre-order offers).\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"activateOneTimeProductOfferRequest\": {\"packageName\": \"com.example.app\",\n"
    "        \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\", \"offerId\": \"launch_discount\"}},\n"
    "      {\"deactivateOneTimeProductOfferRequest\": {\"packageName\": \"com.example.app\",\n"
    "        \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\", \"offerId\": \"holiday_sale\"}},\n"
    "      {\"cancelOneTimeProductOfferRequest\": {\"packageName\": \"com.example.app\",\n"
    "        \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\", \"offerId\": \"preorder_deal\"}}\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchDeleteLongHelp =
    "Batch delete OTP offers.\n"
    "\n"
    "Up to 100 requests per batch; all requests must correspond to different offers.\n"
    "--confirm is required.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\",\n"
    "       \"offerId\": \"old_promo\"},\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium_item\", \"purchaseOptionId\": \"default\",\n"
    "       \"offerId\": \"holiday_sale\"}\n"
    "    ]\n"
    "  }";

const leaf::IDFlag kProduct{"product-id", "One-time product ID", "productId"};
const leaf::IDFlag kOption{"purchase-option-id", "Purchase option ID", "purchaseOptionId"};
const leaf::IDFlag kOffer{"offer-id", "Offer ID", "offerId"};

// The texts of a leaf: every short usage names the package, the product and the purchase option.
leaf::LeafTexts texts(std::string_view word, std::string_view usage_rest, std::string short_help,
                      std::string long_help = "") {
  return leaf::GroupLeafTexts("otp-offers", word, " --product-id <id> --purchase-option-id <id>", usage_rest,
                              std::move(short_help), std::move(long_help));
}

std::string method(std::string_view verb) { return std::string(kOffers) + std::string(verb); }

// activate, deactivate and cancel: the offer named by the path, an empty body; the offer
// printed.
command::CommandPtr stateCommand(const std::string& word, std::string short_help) {
  return leaf::SimpleLeaf({.Texts = texts(word, " --offer-id <id>", std::move(short_help)),
                           .IDs = {kProduct, kOption, kOffer},
                           .Method = method(word),
                           .Send = leaf::Body::kEmpty});
}

// The batch leaves: the body read strictly once the package name is known and sent as read;
// a deletion needs --confirm (checked before the body is read) and prints "deleted" alone.
command::CommandPtr batchCommand(const std::string& word, std::string short_help, std::string long_help,
                                 std::string_view type, std::string_view verb, bool deletion = false) {
  return leaf::SimpleLeaf({.Texts = texts(word, deletion ? " --json <json> --confirm" : " --json <json>",
                                          std::move(short_help), std::move(long_help)),
                           .IDs = {kProduct, kOption},
                           .Method = method(verb),
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = std::string(type) + " JSON (or @file)",
                           .BodyType = type,
                           .Confirm = deletion,
                           .Result = deletion ? leaf::Prints::kDeleted : leaf::Prints::kAnswer});
}

}  // namespace

command::CommandPtr ListCommand() {
  return leaf::ListLeaf({.Texts = texts("list", "", "List all offers for a purchase option."),
                         .IDs = {kProduct, kOption},
                         .Method = method("list"),
                         .ItemsMember = "oneTimeProductOffers"});
}

command::CommandPtr ActivateCommand() { return stateCommand("activate", "Activate an OTP offer."); }

command::CommandPtr DeactivateCommand() { return stateCommand("deactivate", "Deactivate an OTP offer."); }

command::CommandPtr CancelCommand() { return stateCommand("cancel", "Cancel an OTP offer."); }

command::CommandPtr BatchGetCommand() {
  return batchCommand("batch-get", "Get multiple OTP offers.", kBatchGetLongHelp, "BatchGetOneTimeProductOffersRequest",
                      "batchGet");
}

command::CommandPtr BatchUpdateCommand() {
  return batchCommand("batch-update", "Batch update multiple OTP offers.", kBatchUpdateLongHelp,
                      "BatchUpdateOneTimeProductOffersRequest", "batchUpdate");
}

command::CommandPtr BatchUpdateStatesCommand() {
  return batchCommand("batch-update-states", "Batch activate/deactivate/cancel multiple OTP offers.",
                      kBatchUpdateStatesLongHelp, "BatchUpdateOneTimeProductOfferStatesRequest", "batchUpdateStates");
}

command::CommandPtr BatchDeleteCommand() {
  return batchCommand("batch-delete", "Batch delete OTP offers.", kBatchDeleteLongHelp,
                      "BatchDeleteOneTimeProductOffersRequest", "batchDelete", true);
}

command::CommandPtr OTPOffersCommand() {
  return shared::NewGroup(
      {.Name = "otp-offers",
       .ShortUsage = "vantor otp-offers <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ListCommand(), ActivateCommand(), DeactivateCommand(), CancelCommand(), BatchGetCommand(),
                       BatchUpdateCommand(), BatchUpdateStatesCommand(), BatchDeleteCommand()}});
}

}  // namespace vantor::cli::otpoffers
