#include "internal/cli/subscriptions/subscriptions.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/monetizationpricing/monetizationpricing.h"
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

// A leaf of the group with --product-id.
struct productLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* product_id;
};

productLeaf newProductLeaf(leaf::Spec spec) {
  auto [cmd, l] = leaf::NewLeaf(std::move(spec));
  return {cmd, l, l.Flags->String("product-id", "", "Subscription product ID")};
}

googleapi::Call productCall(std::string_view method, const leaf::Play& play, const std::string& product_id) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("productId", product_id);
}

// The product ids of --product-ids: split at every ",", pieces kept as they are.
std::vector<std::string> splitRaw(const std::string& ids) {
  std::vector<std::string> out;
  for (size_t start = 0;;) {
    size_t comma = ids.find(',', start);
    out.push_back(ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The auto-conversion refusals that need no service, in order; the base price on success.
errs::Result<jsonx::Value> checkAutoConversion(const jsonx::Value& body, const std::string& regions_version,
                                               const std::string& base_price) {
  if (!regions_version.empty()) {
    return errs::New(
        "--regions-version cannot be used with --auto-convert-regional-prices; Google Play returns the matching "
        "regionVersion");
  }
  const jsonx::Value& plans = body.Get("basePlans");
  if (plans.empty()) return errs::New("--auto-convert-regional-prices requires at least one base plan in --json");
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].is_null()) return leaf::InvalidJSON(errs::Errorf("basePlans[%d] is null", i));
  }
  auto base = pricing::LoadMoney(base_price);
  if (!base.ok()) {
    return errs::Errorf("--base-price-json is required for --auto-convert-regional-prices: %w", base.error());
  }
  return base;
}

// Converts the base price and gives every base plan the same regional configurations and
// other-regions configuration (removed when the answer has none); returns the version the
// prices belong to.
errs::Result<std::string> applyConversion(const ctx::Context& c, const leaf::Play& play, const jsonx::Value& base,
                                          const std::string& tax, jsonx::Value& body) {
  auto answer = pricing::ConvertRegionPrices(c, *play.Service, play.Package, &base, tax);
  if (!answer.ok()) return answer.error();
  auto version = pricing::RegionVersion(&*answer);
  if (!version.ok()) return version.error();
  const jsonx::Value configs = pricing::BasePlanRegionalConfigs(*answer);
  const std::optional<jsonx::Value> other = pricing::OtherRegionsBasePlanConfig(*answer);
  jsonx::Value* plans = body.Find("basePlans");
  for (jsonx::Value& plan : plans->items()) {
    plan.Set("regionalConfigs", configs);
    if (other) {
      plan.Set("otherRegionsConfig", *other);
    } else {
      plan.Erase("otherRegionsConfig");
    }
  }
  return version;
}

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "subscriptions list",
                     .ShortUsage = "vantor subscriptions list --package <name> [--page-size <n>] [--show-archived]",
                     .ShortHelp = "List all subscriptions."});
  int64_t* page_size = l.Flags->Int("page-size", 100, "Page size");
  bool* show_archived = l.Flags->Bool("show-archived", false, "Include archived subscriptions");
  bool* paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return leaf::Handle(cmd, l, [l, page_size, show_archived, paginate](const ctx::Context& c) -> errs::Error {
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
  auto [cmd, l, id] = newProductLeaf({.Path = "subscriptions get",
                                      .ShortUsage = "vantor subscriptions get --package <name> --product-id <id>",
                                      .ShortHelp = "Get a subscription."});
  return leaf::Handle(cmd, l, [l, id](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              productCall("androidpublisher.monetization.subscriptions.get", *play, *id));
  });
}

command::CommandPtr CreateCommand() {
  auto [cmd, l, id] = newProductLeaf(
      {.Path = "subscriptions create",
       .ShortUsage = "vantor subscriptions create --package <name> --product-id <id> --json <json>",
       .ShortHelp = "Create a subscription.",
       .LongHelp = kCreateLongHelp});
  std::string* json = l.Flags->String("json", "", "Subscription JSON (or @file)");
  std::string* regions_version = l.Flags->String("regions-version", "", "Regions version for price migration");
  bool* auto_convert =
      l.Flags->Bool("auto-convert-regional-prices", false, "Generate regionalConfigs from --base-price-json");
  std::string* base_price =
      l.Flags->String("base-price-json", "", "Base Money JSON for --auto-convert-regional-prices (or @file)");
  std::string* tax =
      l.Flags->String("product-tax-category-code", "", "Product tax category code for price conversion");
  return leaf::Handle(cmd, l, [=](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Text("json", json)})) return err;
    auto body = leaf::ReadBody(*json, kSubscription);
    if (!body.ok()) return body.error();
    std::string version = textx::TrimSpace(*regions_version);
    std::optional<jsonx::Value> base;
    if (*auto_convert) {
      auto checked = checkAutoConversion(*body, version, *base_price);
      if (!checked.ok()) return checked.error();
      base = std::move(*checked);
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    leaf::SetIdentities(*body, {{"packageName", play->Package}, {"productId", *id}});
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      std::vector<std::string> force_send;
      if (base && !pricing::SkipConversionInDryRun(bc, "base plans")) {
        auto converted = applyConversion(bc, *play, *base, *tax, *body);
        if (!converted.ok()) return converted.error();
        version = std::move(*converted);
        force_send = pricing::BasePlanForceSend("basePlans");
      }
      googleapi::Call call = googleapi::Call("androidpublisher.monetization.subscriptions.create")
                                 .Path("packageName", play->Package)
                                 .Query("productId", *id)
                                 .Body(apijson::Encode(*body, kSubscription, force_send));
      leaf::AddRegionsVersion(call, version);
      auto created = play->API().Do(bc, call);
      if (!created.ok()) return created.error();
      return leaf::PrintResource(bc, *created, l.Output);
    });
  });
}

command::CommandPtr UpdateCommand() {
  auto [cmd, l, id] = newProductLeaf(
      {.Path = "subscriptions update",
       .ShortUsage = "vantor subscriptions update --package <name> --product-id <id> --json <json>",
       .ShortHelp = "Update a subscription.",
       .LongHelp = kUpdateLongHelp});
  std::string* json = l.Flags->String("json", "", "Subscription JSON (or @file)");
  std::string* update_mask = l.Flags->String("update-mask", "", "Fields to update (comma-separated, e.g., listings)");
  std::string* regions_version = l.Flags->String("regions-version", "", "Regions version for price migration");
  bool* allow_missing = l.Flags->Bool("allow-missing", false, "Create if not exists");
  return leaf::Handle(cmd, l, [=](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Text("json", json)})) return err;
    auto raw = leaf::ReadRawBody(*json);
    if (!raw.ok()) return raw.error();
    auto mask = leaf::UpdateMask(*update_mask, *raw, kUpdatable);
    if (!mask.ok()) return mask.error();
    auto body = leaf::DecodeLenientBody(*raw, kSubscription);
    if (!body.ok()) return body.error();
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    leaf::SetIdentities(*body, {{"packageName", play->Package}, {"productId", *id}});
    googleapi::Call call = productCall("androidpublisher.monetization.subscriptions.patch", *play, *id)
                               .Query("updateMask", *mask)
                               .Body(apijson::Encode(*body, kSubscription));
    leaf::AddRegionsVersion(call, *regions_version);
    leaf::AddAllowMissing(call, *allow_missing);
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr DeleteCommand() {
  auto [cmd, l, id] =
      newProductLeaf({.Path = "subscriptions delete",
                      .ShortUsage = "vantor subscriptions delete --package <name> --product-id <id> --confirm",
                      .ShortHelp = "Delete a subscription (only if never had subscribers)."});
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm deletion");
  return leaf::Handle(cmd, l, [l, id, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-id", id), leaf::Switch("confirm", confirm)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndConfirm(c, *play, l.Output,
                                productCall("androidpublisher.monetization.subscriptions.delete", *play, *id),
                                leaf::Confirmation({{"deleted", true}, {"productId", *id}}));
  });
}

command::CommandPtr ArchiveCommand() {
  auto [cmd, l, id] = newProductLeaf({.Path = "subscriptions archive",
                                      .ShortUsage = "vantor subscriptions archive [flags]",
                                      .ShortHelp = "DEPRECATED: Google does not support subscription archiving.",
                                      .LongHelp = kArchiveLongHelp,
                                      .OutputUsage = "Output format: json, table, markdown"});
  (void)id;  // accepted and ignored: the API's archive operation is never called
  return leaf::Handle(cmd, l, [](const ctx::Context&) -> errs::Error {
    return errs::New(
        "subscription archiving is not supported by Google; see vantor baseplans deactivate --help to stop new sales "
        "(different semantics)");
  });
}

command::CommandPtr BatchGetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "subscriptions batch-get",
                                 .ShortUsage = "vantor subscriptions batch-get --package <name> --product-ids <ids>",
                                 .ShortHelp = "Get multiple subscriptions."});
  std::string* ids = l.Flags->String("product-ids", "", "Comma-separated subscription product IDs");
  return leaf::Handle(cmd, l, [l, ids](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("product-ids", ids)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call =
        googleapi::Call("androidpublisher.monetization.subscriptions.batchGet").Path("packageName", play->Package);
    for (std::string& piece : splitRaw(*ids)) call.AddQuery("productIds", std::move(piece));
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr BatchUpdateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "subscriptions batch-update",
                                 .ShortUsage = "vantor subscriptions batch-update --package <name> --json <json>",
                                 .ShortHelp = "Batch update multiple subscriptions.",
                                 .LongHelp = kBatchUpdateLongHelp});
  std::string* json = l.Flags->String("json", "", "BatchUpdateSubscriptionsRequest JSON (or @file)");
  return leaf::Handle(cmd, l, [l, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    const apijson::Type type{.Name = "BatchUpdateSubscriptionsRequest"};
    auto request = leaf::ReadBody(*json, type);
    if (!request.ok()) return request.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.monetization.subscriptions.batchUpdate")
                                  .Path("packageName", play->Package)
                                  .Body(apijson::Encode(*request, type)));
  });
}

command::CommandPtr SubscriptionsCommand() {
  return shared::NewGroup({.Name = "subscriptions",
                           .ShortUsage = "vantor subscriptions <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), UpdateCommand(),
                                           DeleteCommand(), ArchiveCommand(), BatchGetCommand(),
                                           BatchUpdateCommand()}});
}

}  // namespace vantor::cli::subscriptions
