#include "internal/cli/baseplans/baseplans.h"

#include <string>
#include <utility>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::baseplans {

namespace {

constexpr const char* kGroupLongHelp =
    "Manage subscription base plans.\n"
    "\n"
    "Base plans define the pricing tiers of a subscription: the billing period (such as monthly\n"
    "or yearly), the grace period, the renewal behaviour and the regional prices. Base plans are\n"
    "created as part of their subscription (see vantor subscriptions create and update); these\n"
    "commands activate, deactivate or delete existing base plans and migrate their prices.";

constexpr const char* kPriceIncreaseTypes =
    "Price increase types:\n"
    "  PRICE_INCREASE_TYPE_OPT_IN   the user must accept the new price\n"
    "  PRICE_INCREASE_TYPE_OPT_OUT  the new price applies unless the user cancels";

constexpr const char* kMigratePricesLongHelp =
    "Migrate subscriber prices to current base plan prices.\n"
    "\n"
    "Moves existing subscribers of the base plan to its current prices.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"regionalPriceMigrations\": [\n"
    "      {\"regionCode\": \"US\", \"oldestAllowedPriceVersionTime\": \"2024-01-01T00:00:00Z\",\n"
    "       \"priceIncreaseType\": \"PRICE_INCREASE_TYPE_OPT_IN\"}\n"
    "    ],\n"
    "    \"regionsVersion\": {\"version\": \"2025/03\"}\n"
    "  }";

constexpr const char* kBatchMigratePricesLongHelp =
    "Batch migrate prices for multiple base plans.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium\", \"basePlanId\": \"monthly\",\n"
    "       \"regionalPriceMigrations\": [{\"regionCode\": \"US\",\n"
    "                                    \"oldestAllowedPriceVersionTime\": \"2024-01-01T00:00:00Z\",\n"
    "                                    \"priceIncreaseType\": \"PRICE_INCREASE_TYPE_OPT_IN\"}],\n"
    "       \"regionsVersion\": {\"version\": \"2025/03\"}},\n"
    "      {\"packageName\": \"com.example.app\", \"productId\": \"premium\", \"basePlanId\": \"yearly\",\n"
    "       \"regionalPriceMigrations\": [{\"regionCode\": \"DE\",\n"
    "                                    \"oldestAllowedPriceVersionTime\": \"2024-01-01T00:00:00Z\",\n"
    "                                    \"priceIncreaseType\": \"PRICE_INCREASE_TYPE_OPT_OUT\"}],\n"
    "       \"regionsVersion\": {\"version\": \"2025/03\"}}\n"
    "    ]\n"
    "  }\n"
    "\n"
    "Up to 100 requests per batch. Each request targets a different base plan.";

// A migration's long help, followed by what the price increase types mean.
std::string withPriceIncreaseTypes(std::string_view text) { return std::string(text) + "\n\n" + kPriceIncreaseTypes; }

constexpr const char* kBatchUpdateStatesLongHelp =
    "Batch activate/deactivate multiple base plans.\n"
    "\n"
    "Each request holds either an activateBasePlanRequest or a deactivateBasePlanRequest.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"activateBasePlanRequest\": {\"packageName\": \"com.example.app\", \"productId\": \"premium\",\n"
    "                                   \"basePlanId\": \"monthly\"}},\n"
    "      {\"deactivateBasePlanRequest\": {\"packageName\": \"com.example.app\", \"productId\": \"premium\",\n"
    "                                     \"basePlanId\": \"yearly\"}}\n"
    "    ]\n"
    "  }";

const leaf::IDFlag kProduct{"product-id", "Subscription product ID", "productId"};
const leaf::IDFlag kPlan{"base-plan-id", "Base plan ID", "basePlanId"};

// The texts of a leaf: its short usage names the package, the product, the base plan when the
// leaf acts on one, then usage_rest.
leaf::LeafTexts texts(std::string_view word, bool one_plan, std::string_view usage_rest, std::string short_help,
                      std::string long_help = "") {
  return leaf::GroupLeafTexts("baseplans", word,
                              one_plan ? " --product-id <id> --base-plan-id <plan>" : " --product-id <id>", usage_rest,
                              std::move(short_help), std::move(long_help));
}

}  // namespace

// activate and deactivate send an empty body (the path names the base plan) and print the
// subscription that holds it.
command::CommandPtr ActivateCommand() {
  return leaf::SimpleLeaf({.Texts = texts("activate", true, "", "Activate a base plan."),
                           .IDs = {kProduct, kPlan},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.activate",
                           .Send = leaf::Body::kEmpty});
}

command::CommandPtr DeactivateCommand() {
  return leaf::SimpleLeaf({.Texts = texts("deactivate", true, "", "Deactivate a base plan (stops new subscriptions)."),
                           .IDs = {kProduct, kPlan},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.deactivate",
                           .Send = leaf::Body::kEmpty});
}

command::CommandPtr DeleteCommand() {
  return leaf::SimpleLeaf(
      {.Texts = texts("delete", true, " --confirm", "Delete a base plan (only if never had subscribers)."),
       .IDs = {kProduct, kPlan},
       .Method = "androidpublisher.monetization.subscriptions.basePlans.delete",
       .Confirm = true,
       .Result = leaf::Prints::kDeletion});
}

// The leaves with a body send it as read: the tool puts no ids into it.
command::CommandPtr MigratePricesCommand() {
  return leaf::SimpleLeaf({.Texts = texts("migrate-prices", true, " --json <json>",
                                          "Migrate subscriber prices to current base plan prices.",
                                          withPriceIncreaseTypes(kMigratePricesLongHelp)),
                           .IDs = {kProduct, kPlan},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.migratePrices",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "Migration request JSON (or @file)",
                           .BodyType = "MigrateBasePlanPricesRequest"});
}

command::CommandPtr BatchUpdateStatesCommand() {
  return leaf::SimpleLeaf({.Texts = texts("batch-update-states", false, " --json <json>",
                                          "Batch activate/deactivate multiple base plans.", kBatchUpdateStatesLongHelp),
                           .IDs = {kProduct},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.batchUpdateStates",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "Batch update states request JSON (or @file)",
                           .BodyType = "BatchUpdateBasePlanStatesRequest"});
}

command::CommandPtr BatchMigratePricesCommand() {
  return leaf::SimpleLeaf(
      {.Texts = texts("batch-migrate-prices", false, " --json <json>", "Batch migrate prices for multiple base plans.",
                      withPriceIncreaseTypes(kBatchMigratePricesLongHelp)),
       .IDs = {kProduct},
       .Method = "androidpublisher.monetization.subscriptions.basePlans.batchMigratePrices",
       .Send = leaf::Body::kJSON,
       .JSONHelp = "Batch migrate prices request JSON (or @file)",
       .BodyType = "BatchMigrateBasePlanPricesRequest"});
}

command::CommandPtr BasePlansCommand() {
  return shared::NewGroup(
      {.Name = "baseplans",
       .ShortUsage = "vantor baseplans <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ActivateCommand(), DeactivateCommand(), DeleteCommand(), MigratePricesCommand(),
                       BatchUpdateStatesCommand(), BatchMigratePricesCommand()}});
}

}  // namespace vantor::cli::baseplans
