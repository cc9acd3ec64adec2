#include "internal/cli/onetimeproducts/onetimeproducts.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/monetizationpricing/monetizationpricing.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::onetimeproducts {

namespace {

namespace pricing = monetizationpricing;

const apijson::Type kProductType{.Name = "OneTimeProduct"};

// The members of a OneTimeProduct that an update mask may name, in the order the refusal lists
// them.
const std::vector<std::string> kUpdatable = {"listings", "offerTags", "purchaseOptions", "restrictedPaymentCountries",
                                             "taxAndComplianceSettings"};

constexpr const char* kGroupLongHelp =
    "Manage one-time products (monetization).\n"
    "\n"
    "One-time products are non-subscription purchases that users buy once, consumable or not.\n"
    "Their purchase options are managed with vantor purchase-options, and the offers inside\n"
    "purchase options with vantor otp-offers.";

constexpr const char* kCreateLongHelp =
    "Create a one-time product, or update it when it already exists.\n"
    "\n"
    "--regions-version is required when the JSON sets regional pricing. Run\n"
    "\"vantor pricing convert\" to get Google's current regionVersion and converted prices.\n"
    "The --package and --product-id values are applied to the request body, so the JSON need\n"
    "not repeat them.\n"
    "\n"
    "With --auto-convert-regional-prices and --base-price-json, Google Play converts one base\n"
    "price into valid regionalPricingAndAvailabilityConfigs, newRegionsConfig and regionsVersion:\n"
    "any regional pricing in the JSON is replaced, in every purchase option, by the billable\n"
    "regions Google returns for the current regionVersion.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"listings\": [\n"
    "      {\"languageCode\": \"en-US\", \"title\": \"100 Coins\", \"description\": \"A pile of coins\"}\n"
    "    ],\n"
    "    \"purchaseOptions\": [\n"
    "      {\n"
    "        \"purchaseOptionId\": \"default\",\n"
    "        \"buyOption\": {},\n"
    "        \"regionalPricingAndAvailabilityConfigs\": [\n"
    "          {\"regionCode\": \"US\", \"availability\": \"AVAILABLE\",\n"
    "           \"price\": {\"currencyCode\": \"USD\", \"units\": \"0\", \"nanos\": 990000000}}\n"
    "        ]\n"
    "      }\n"
    "    ],\n"
    "    \"offerTags\": [{\"tag\": \"coins\"}]\n"
    "  }\n"
    "\n"
    "Examples:\n"
    "  vantor onetimeproducts create --package com.example.app --product-id coins_100 --json @otp.json "
    "--auto-convert-regional-prices --base-price-json @price.json\n"
    "  vantor pricing regions-version --package com.example.app --price-json @price.json\n"
    "  vantor onetimeproducts create --package com.example.app --product-id coins_100 --json @otp.json "
    "--regions-version 2025/03";

constexpr const char* kPatchLongHelp =
    "Patch a one-time product.\n"
    "\n"
    "Without --update-mask the mask is derived from the top-level keys of the JSON. The\n"
    "mutable fields are listings, offerTags, purchaseOptions, restrictedPaymentCountries and\n"
    "taxAndComplianceSettings.";

constexpr const char* kBatchUpdateLongHelp =
    "Create or update multiple one-time products.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\n"
    "        \"oneTimeProduct\": {\"packageName\": \"com.example.app\", \"productId\": \"coins_100\",\n"
    "                           \"listings\": [{\"languageCode\": \"en-US\", \"title\": \"100 Coins\"}]},\n"
    "        \"updateMask\": \"listings,purchaseOptions\",\n"
    "        \"allowMissing\": true,\n"
    "        \"regionsVersion\": {\"version\": \"2025/03\"}\n"
    "      }\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchDeleteLongHelp =
    "Delete multiple one-time products.\n"
    "\n"
    "Requires --confirm for safety.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"coins_100\"},\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"coins_500\"}\n"
    "    ]\n"
    "  }";

const leaf::IDFlag kProduct{"product-id", "Product ID", "productId"};

}  // namespace

command::CommandPtr ListCommand() {
  return leaf::ListLeaf({.Texts = {.Path = "onetimeproducts list",
                                   .ShortUsage = "vantor onetimeproducts list --package <name>",
                                   .ShortHelp = "List all one-time products."},
                         .Method = "androidpublisher.monetization.onetimeproducts.list",
                         .ItemsMember = "oneTimeProducts"});
}

command::CommandPtr GetCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "onetimeproducts get",
                                     .ShortUsage = "vantor onetimeproducts get --package <name> --product-id <id>",
                                     .ShortHelp = "Get a one-time product."},
                           .IDs = {kProduct},
                           .Method = "androidpublisher.monetization.onetimeproducts.get"});
}

command::CommandPtr CreateCommand() {
  auto [cmd, l, ids] =
      leaf::NewIDLeaf({.Path = "onetimeproducts create",
                       .ShortUsage = "vantor onetimeproducts create --package <name> --product-id <id> --json <json>",
                       .ShortHelp = "Create a one-time product.",
                       .LongHelp = kCreateLongHelp},
                      {kProduct});
  std::string* json = l.Flags->String("json", "", "OneTimeProduct JSON (or @file)");
  std::string* regions_version = l.Flags->String("regions-version", "", "Regions version for price migration");
  bool* auto_convert =
      l.Flags->Bool("auto-convert-regional-prices", false, "Generate regional pricing from --base-price-json");
  std::string* base_price =
      l.Flags->String("base-price-json", "", "Base Money JSON for --auto-convert-regional-prices (or @file)");
  std::string* tax = shared::UserTextFlag(*l.Flags, "product-tax-category-code", "", "Product tax category code for price conversion");
  return leaf::Handle(cmd, l, [=, l = l, ids = ids](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check({leaf::Text("json", json)})) return err;
    // The create is an upsert whose mask always comes from the JSON; the body is read leniently.
    auto product = leaf::ReadMaskedBody(*json, "", kUpdatable, kProductType);
    if (!product.ok()) return product.error();
    std::string version = textx::TrimSpace(*regions_version);
    std::optional<jsonx::Value> base;
    if (*auto_convert) {
      auto checked =
          pricing::CheckAutoConversion(product->Body, "purchaseOptions", "purchase option", version, *base_price);
      if (!checked.ok()) return checked.error();
      base = std::move(*checked);
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    jsonx::Value& body = product->Body;
    ids.Stamp(body, *play);
    // One bound covers the conversion and the patch.
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      if (base && !pricing::SkipConversionInDryRun(bc, "purchase options")) {
        auto converted = pricing::ConvertInto(bc, *play->Service, play->Package, *base, *tax,
                                              pricing::PricedEntries::kPurchaseOptions, body);
        if (!converted.ok()) return converted.error();
        version = std::move(*converted);
      }
      googleapi::Call call = ids.Call("androidpublisher.monetization.onetimeproducts.patch", *play)
                                 .Query("allowMissing", "true")
                                 .Query("updateMask", product->Mask)
                                 .Body(apijson::Encode(body, kProductType));
      leaf::AddRegionsVersion(call, version);
      auto answer = play->API().Do(bc, call);
      if (!answer.ok()) return answer.error();
      return leaf::PrintResource(bc, *answer, l.Output);
    });
  });
}

// The regions version goes as typed, unlike the trimmed version of create.
command::CommandPtr PatchCommand() {
  return leaf::UpdateLeaf(
      {.Texts = {.Path = "onetimeproducts patch",
                 .ShortUsage = "vantor onetimeproducts patch --package <name> --product-id <id> --json <json>",
                 .ShortHelp = "Patch a one-time product.",
                 .LongHelp = kPatchLongHelp},
       .IDs = {kProduct},
       .Method = "androidpublisher.monetization.onetimeproducts.patch",
       .JSONHelp = "OneTimeProduct JSON (or @file)",
       .BodyType = "OneTimeProduct",
       .Updatable = kUpdatable});
}

command::CommandPtr DeleteCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "onetimeproducts delete",
                 .ShortUsage = "vantor onetimeproducts delete --package <name> --product-id <id> --confirm",
                 .ShortHelp = "Delete a one-time product."},
       .IDs = {kProduct},
       .Method = "androidpublisher.monetization.onetimeproducts.delete",
       .Confirm = true,
       .Result = leaf::Prints::kDeletion});
}

// The ids of --product-ids as typed, blanks and empty pieces included.
command::CommandPtr BatchGetCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "onetimeproducts batch-get",
                 .ShortUsage = "vantor onetimeproducts batch-get --package <name> --product-ids <ids>",
                 .ShortHelp = "Get multiple one-time products."},
       .List = {.Flag = "product-ids", .Help = "Comma-separated product IDs", .Query = "productIds"},
       .Method = "androidpublisher.monetization.onetimeproducts.batchGet"});
}

// The batch bodies are read strictly once the package name is known, and sent as read.
command::CommandPtr BatchUpdateCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "onetimeproducts batch-update",
                                     .ShortUsage = "vantor onetimeproducts batch-update --package <name> --json <json>",
                                     .ShortHelp = "Create or update multiple one-time products.",
                                     .LongHelp = kBatchUpdateLongHelp},
                           .Method = "androidpublisher.monetization.onetimeproducts.batchUpdate",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "BatchUpdateRequest JSON (or @file)",
                           .BodyType = "BatchUpdateOneTimeProductsRequest"});
}

command::CommandPtr BatchDeleteCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "onetimeproducts batch-delete",
                 .ShortUsage = "vantor onetimeproducts batch-delete --package <name> --json <json> --confirm",
                 .ShortHelp = "Delete multiple one-time products.",
                 .LongHelp = kBatchDeleteLongHelp},
       .Method = "androidpublisher.monetization.onetimeproducts.batchDelete",
       .Send = leaf::Body::kJSON,
       .JSONHelp = "BatchDeleteRequest JSON (or @file)",
       .BodyType = "BatchDeleteOneTimeProductsRequest",
       .Confirm = true,
       .Result = leaf::Prints::kDeleted});
}

command::CommandPtr OneTimeProductsCommand() {
  return shared::NewGroup(
      {.Name = "onetimeproducts",
       .ShortUsage = "vantor onetimeproducts <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), PatchCommand(), DeleteCommand(), BatchGetCommand(),
                       BatchUpdateCommand(), BatchDeleteCommand()}});
}

}  // namespace vantor::cli::onetimeproducts
