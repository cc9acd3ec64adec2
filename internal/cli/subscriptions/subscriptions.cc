#include "internal/cli/subscriptions/subscriptions.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/monetizationpricing/monetizationpricing.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::subscriptions {

namespace {

namespace pricing = monetizationpricing;

const apijson::Type kSubscription{.Name = "Subscription"};

// The members of a Subscription that an update mask may name, in the order the refusal lists them.
const std::vector<std::string> kUpdatable = {"basePlans", "listings", "restrictedPaymentCountries",
                                             "taxAndComplianceSettings"};

constexpr const char* kGroupLongHelp =
    "Manage subscription products.\n"
    "\n"
    "A subscription is the product itself, with its store listings and its base plans. A base\n"
    "plan is a pricing tier within a subscription (billing period, renewal, regional prices); an\n"
    "offer is promotional pricing on a base plan, such as a free trial or an introductory price.\n"
    "\n"
    "Base plans and offers have their own commands: see vantor baseplans and vantor offers.";

constexpr const char* kCreateLongHelp =
    "Create a subscription.\n"
    "\n"
    "--regions-version is required when the JSON sets regional pricing (regionalConfigs). Run\n"
    "\"vantor pricing convert\" to get Google's current regionVersion and converted prices.\n"
    "\n"
    "With --auto-convert-regional-prices and --base-price-json, Google Play converts one base\n"
    "price into valid regionalConfigs and names the matching regions version: any\n"
    "regionalConfigs in the JSON are replaced, in every base plan, by the billable regions\n"
    "Google returns for the current regionVersion.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"productId\": \"premium_monthly\",\n"
    "    \"listings\": [\n"
    "      {\"languageCode\": \"en-US\", \"title\": \"Premium\", \"benefits\": [\"No ads\"],\n"
    "       \"description\": \"All premium features\"}\n"
    "    ],\n"
    "    \"basePlans\": [\n"
    "      {\n"
    "        \"basePlanId\": \"monthly\",\n"
    "        \"autoRenewingBasePlanType\": {\n"
    "          \"billingPeriodDuration\": \"P1M\",\n"
    "          \"gracePeriodDuration\": \"P7D\",\n"
    "          \"resubscribeState\": \"RESUBSCRIBE_STATE_ACTIVE\",\n"
    "          \"prorationMode\": \"SUBSCRIPTION_PRORATION_MODE_CHARGE_ON_NEXT_BILLING_DATE\"\n"
    "        },\n"
    "        \"regionalConfigs\": [\n"
    "          {\"regionCode\": \"US\", \"newSubscriberAvailability\": true,\n"
    "           \"price\": {\"currencyCode\": \"USD\", \"units\": \"9\", \"nanos\": 990000000}}\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  }\n"
    "\n"
    "Examples:\n"
    "  vantor subscriptions create --package com.example.app --product-id premium_monthly --json @sub.json "
    "--regions-version 2025/03\n"
    "  vantor subscriptions create --package com.example.app --product-id premium_monthly --json @sub.json "
    "--auto-convert-regional-prices --base-price-json @price.json";

constexpr const char* kUpdateLongHelp =
    "Update a subscription.\n"
    "\n"
    "Without --update-mask the mask is derived from the top-level keys of the JSON. The\n"
    "mutable fields are basePlans, listings, restrictedPaymentCountries and\n"
    "taxAndComplianceSettings. With --allow-missing a missing subscription is created, and\n"
    "--update-mask is then ignored.\n"
    "\n"
    "Example JSON:\n"
    "  {\"listings\": [{\"languageCode\": \"en-US\", \"title\": \"Premium\", \"benefits\": [\"No ads\"]}]}\n"
    "\n"
    "Examples:\n"
    "  vantor subscriptions update --package com.example.app --product-id premium_monthly --json @sub.json\n"
    "  vantor subscriptions update --package com.example.app --product-id premium_monthly --json @sub.json "
    "--update-mask listings";

constexpr const char* kBatchUpdateLongHelp =
    "Batch update multiple subscriptions.\n"
    "\n"
    "Creates or updates several subscriptions in one request.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\n"
    "        \"subscription\": {\"packageName\": \"com.example.app\", \"productId\": \"premium_monthly\",\n"
    "                         \"listings\": [{\"languageCode\": \"en-US\", \"title\": \"Premium\"}]},\n"
    "        \"updateMask\": \"listings\",\n"
    "        \"allowMissing\": true,\n"
    "        \"regionsVersion\": {\"version\": \"2025/03\"}\n"
    "      }\n"
    "    ]\n"
    "  }";

constexpr const char* kArchiveLongHelp =
    "Archiving subscriptions is not supported by Google.\n"
    "\n"
    "To stop new sales of a base plan use vantor baseplans deactivate. Deactivating a base plan\n"
    "and deleting a subscription have different effects: read the help of both before choosing.";

const leaf::IDFlag kProductID{"product-id", "Subscription product ID", "productId"};

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "subscriptions list",
                     .ShortUsage = "vantor subscriptions list --package <name> [--page-size <n>] [--show-archived]",
                     .ShortHelp = "List all subscriptions."});
  int64_t* page_size = l.Flags->Int("page-size", 100, "Page size");
  bool* show_archived = l.Flags->Bool("show-archived", false, "Include archived subscriptions");
  bool* paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return leaf::Handle(cmd, l, [l = l, page_size, show_archived, paginate](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = googleapi::Call("androidpublisher.monetization.subscriptions.list")
                               .Path("packageName", play->Package)
                               .Query("pageSize", std::to_string(*page_size));
    if (*show_archived) call.Query("showArchived", "true");
    return leaf::ListAndPrint(c, *play, l.Output, call, {.ItemsMember = "subscriptions", .Paginate = *paginate});
  });
}

command::CommandPtr GetCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "subscriptions get",
                                     .ShortUsage = "vantor subscriptions get --package <name> --product-id <id>",
                                     .ShortHelp = "Get a subscription."},
                           .IDs = {kProductID},
                           .Method = "androidpublisher.monetization.subscriptions.get"});
}

command::CommandPtr CreateCommand() {
  auto [cmd, l, ids] =
      leaf::NewIDLeaf({.Path = "subscriptions create",
                       .ShortUsage = "vantor subscriptions create --package <name> --product-id <id> --json <json>",
                       .ShortHelp = "Create a subscription.",
                       .LongHelp = kCreateLongHelp},
                      {kProductID});
  std::string* json = l.Flags->String("json", "", "Subscription JSON (or @file)");
  std::string* regions_version = l.Flags->String("regions-version", "", "Regions version for price migration");
  bool* auto_convert =
      l.Flags->Bool("auto-convert-regional-prices", false, "Generate regionalConfigs from --base-price-json");
  std::string* base_price =
      l.Flags->String("base-price-json", "", "Base Money JSON for --auto-convert-regional-prices (or @file)");
  std::string* tax = shared::UserTextFlag(*l.Flags, "product-tax-category-code", "", "Product tax category code for price conversion");
  return leaf::Handle(cmd, l, [=, l = l, ids = ids](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check({leaf::Text("json", json)})) return err;
    auto body = leaf::ReadBody(*json, kSubscription);
    if (!body.ok()) return body.error();
    std::string version = textx::TrimSpace(*regions_version);
    std::optional<jsonx::Value> base;
    if (*auto_convert) {
      auto checked = pricing::CheckAutoConversion(*body, "basePlans", "base plan", version, *base_price);
      if (!checked.ok()) return checked.error();
      base = std::move(*checked);
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    ids.Stamp(*body, *play);
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      std::vector<std::string> force_send;
      if (base && !pricing::SkipConversionInDryRun(bc, "base plans")) {
        auto converted = pricing::ConvertInto(bc, *play->Service, play->Package, *base, *tax,
                                              pricing::PricedEntries::kBasePlans, *body);
        if (!converted.ok()) return converted.error();
        version = std::move(*converted);
        force_send = pricing::BasePlanForceSend("basePlans");
      }
      googleapi::Call call = googleapi::Call("androidpublisher.monetization.subscriptions.create")
                                 .Path("packageName", play->Package)
                                 .Query("productId", ids.Get("productId"))
                                 .Body(apijson::Encode(*body, kSubscription, force_send));
      leaf::AddRegionsVersion(call, version);
      auto created = play->API().Do(bc, call);
      if (!created.ok()) return created.error();
      return leaf::PrintResource(bc, *created, l.Output);
    });
  });
}

command::CommandPtr UpdateCommand() {
  return leaf::UpdateLeaf(
      {.Texts = {.Path = "subscriptions update",
                 .ShortUsage = "vantor subscriptions update --package <name> --product-id <id> --json <json>",
                 .ShortHelp = "Update a subscription.",
                 .LongHelp = kUpdateLongHelp},
       .IDs = {kProductID},
       .Method = "androidpublisher.monetization.subscriptions.patch",
       .JSONHelp = "Subscription JSON (or @file)",
       .BodyType = "Subscription",
       .Updatable = kUpdatable,
       .UpdateMaskHelp = "Fields to update (comma-separated, e.g., listings)"});
}

command::CommandPtr DeleteCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "subscriptions delete",
                 .ShortUsage = "vantor subscriptions delete --package <name> --product-id <id> --confirm",
                 .ShortHelp = "Delete a subscription (only if never had subscribers)."},
       .IDs = {kProductID},
       .Method = "androidpublisher.monetization.subscriptions.delete",
       .Confirm = true,
       .Result = leaf::Prints::kDeletion});
}

command::CommandPtr ArchiveCommand() {
  // --product-id is accepted and ignored: the API's archive operation is never called.
  auto [cmd, l, ids] = leaf::NewIDLeaf({.Path = "subscriptions archive",
                                        .ShortUsage = "vantor subscriptions archive [flags]",
                                        .ShortHelp = "DEPRECATED: Google does not support subscription archiving.",
                                        .LongHelp = kArchiveLongHelp,
                                        .OutputUsage = "Output format: json, table, markdown"},
                                       {kProductID});
  return leaf::Handle(cmd, l, [](const ctx::Context&) -> errs::Error {
    return errs::New(
        "subscription archiving is not supported by Google; see vantor baseplans deactivate --help to stop new sales "
        "(different semantics)");
  });
}

// The ids of --product-ids as typed: a space after a comma stays part of the next id.
command::CommandPtr BatchGetCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "subscriptions batch-get",
                 .ShortUsage = "vantor subscriptions batch-get --package <name> --product-ids <ids>",
                 .ShortHelp = "Get multiple subscriptions."},
       .List = {.Flag = "product-ids", .Help = "Comma-separated subscription product IDs", .Query = "productIds"},
       .Method = "androidpublisher.monetization.subscriptions.batchGet"});
}

command::CommandPtr BatchUpdateCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "subscriptions batch-update",
                                     .ShortUsage = "vantor subscriptions batch-update --package <name> --json <json>",
                                     .ShortHelp = "Batch update multiple subscriptions.",
                                     .LongHelp = kBatchUpdateLongHelp},
                           .Method = "androidpublisher.monetization.subscriptions.batchUpdate",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "BatchUpdateSubscriptionsRequest JSON (or @file)",
                           .BodyType = "BatchUpdateSubscriptionsRequest"});
}

command::CommandPtr SubscriptionsCommand() {
  return shared::NewGroup(
      {.Name = "subscriptions",
       .ShortUsage = "vantor subscriptions <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), UpdateCommand(), DeleteCommand(), ArchiveCommand(),
                       BatchGetCommand(), BatchUpdateCommand()}});
}

}  // namespace vantor::cli::subscriptions
