#include "internal/cli/iap/iap.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::iap {

namespace {

const apijson::Type kProduct{.Name = "InAppProduct"};

constexpr const char* kGroupLongHelp =
    "Manage in-app products (managed products).\n"
    "\n"
    "In-app products include consumables and non-consumables; they are \"managed products\"\n"
    "(one-time purchases). Subscriptions are managed with the \"subscriptions\" command.";

constexpr const char* kCreateLongHelp =
    "Create an in-app product.\n"
    "\n"
    "With --auto-convert-prices (on unless given the value false) Google Play fills in missing\n"
    "regional prices from defaultPrice; explicit entries in prices that use the wrong currency\n"
    "for their region are not rewritten.\n"
    "\n"
    "purchaseType must be managedUser (a one-time purchase): Google deprecated subscriptions in\n"
    "this API; use the subscriptions command for them.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"sku\": \"premium_upgrade\",\n"
    "    \"status\": \"active\",\n"
    "    \"purchaseType\": \"managedUser\",\n"
    "    \"defaultPrice\": {\"priceMicros\": \"990000\", \"currency\": \"USD\"},\n"
    "    \"listings\": {\"en-US\": {\"title\": \"Premium upgrade\", \"description\": \"Unlocks every feature\"}}\n"
    "  }";

constexpr const char* kUpdateLongHelp =
    "Update an in-app product.\n"
    "\n"
    "Uses the legacy pricing format (priceMicros and currency). --sku identifies the product to\n"
    "update; with --allow-missing the product is created when it does not exist.\n"
    "\n"
    "With --auto-convert-prices (on unless given the value false) Google Play fills in missing\n"
    "regional prices from defaultPrice; explicit entries in prices that use the wrong currency\n"
    "for their region are not rewritten.";

constexpr const char* kPatchLongHelp =
    "Patch an in-app product (inappproducts.patch).\n"
    "\n"
    "Example JSON:\n"
    "  {\"status\": \"inactive\", \"listings\": {\"en-US\": {\"title\": \"Premium upgrade (legacy)\"}}}";

constexpr const char* kBatchUpdateLongHelp =
    "Update multiple in-app products.\n"
    "\n"
    "--json takes an array of InAppProduct objects; each is wrapped in an\n"
    "InappproductsUpdateRequest. Up to 100 products per request. With --allow-missing products\n"
    "that do not exist yet are created.\n"
    "\n"
    "Example JSON:\n"
    "  [\n"
    "    {\"sku\": \"coins_100\", \"status\": \"active\", \"purchaseType\": \"managedUser\",\n"
    "     \"defaultPrice\": {\"priceMicros\": \"990000\", \"currency\": \"USD\"}},\n"
    "    {\"sku\": \"coins_500\", \"status\": \"active\", \"purchaseType\": \"managedUser\",\n"
    "     \"defaultPrice\": {\"priceMicros\": \"3990000\", \"currency\": \"USD\"}}\n"
    "  ]";

const leaf::IDFlag kSKU{"sku", "Product SKU/ID", "sku"};

bool* autoConvertFlag(const leaf::Leaf& l) {
  return l.Flags->Bool("auto-convert-prices", true, "Auto-convert missing prices to local currencies");
}

// autoConvertMissingPrices=true when on; nothing when off.
void addAutoConvert(googleapi::Call& call, bool on) {
  if (on) call.Query("autoConvertMissingPrices", "true");
}

// The product of --json, read strictly once the package name is known, with packageName the
// package and, for the leaves with --sku, sku the --sku value as typed; create keeps the SKU
// of the JSON.
errs::Result<jsonx::Value> readProduct(std::string_view json, const leaf::Play& play, const std::string* sku) {
  auto body = leaf::ReadBody(json, kProduct);
  if (!body.ok()) return body.error();
  leaf::SetIdentities(*body, {{"packageName", play.Package}});
  if (sku) leaf::SetIdentities(*body, {{"sku", *sku}});
  return body;
}

// update (PUT, with --allow-missing) and patch (PATCH, with --latency-tolerance): the product
// of --json under the SKU of --sku, sent with autoConvertMissingPrices when that is on.
command::CommandPtr writeCommand(leaf::LeafTexts def, std::string method, const std::string& json_help, bool patch) {
  auto [cmd, l, ids] = leaf::NewIDLeaf(std::move(def), {kSKU});
  std::string* json = l.Flags->String("json", "", json_help);
  bool* auto_convert = autoConvertFlag(l);
  bool* allow_missing = patch ? nullptr : l.Flags->Bool("allow-missing", false, "Create if not exists");
  std::string* latency = patch ? l.Flags->String("latency-tolerance", "", "Product update latency tolerance") : nullptr;
  return leaf::Handle(cmd, l, [=, l = l, ids = ids](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto product = readProduct(*json, *play, &ids.Get("sku"));
    if (!product.ok()) return product.error();
    googleapi::Call call = ids.Call(method, *play).Body(apijson::Encode(*product, kProduct));
    addAutoConvert(call, *auto_convert);
    if (allow_missing) leaf::AddAllowMissing(call, *allow_missing);
    // Passed on unchecked, as typed.
    if (latency && !textx::TrimSpace(*latency).empty()) call.Query("latencyTolerance", *latency);
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

}  // namespace

// This older resource pages with maxResults and token, the next token in tokenPagination.
command::CommandPtr ListCommand() {
  return leaf::ListLeaf({.Texts = {.Path = "iap list",
                                   .ShortUsage = "vantor iap list --package <name> [--max-results <n>] [--paginate]",
                                   .ShortHelp = "List all in-app products."},
                         .Method = "androidpublisher.inappproducts.list",
                         .ItemsMember = "inappproduct",
                         .TokenPages = true});
}

command::CommandPtr GetCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "iap get",
                                     .ShortUsage = "vantor iap get --package <name> --sku <sku>",
                                     .ShortHelp = "Get an in-app product."},
                           .IDs = {kSKU},
                           .Method = "androidpublisher.inappproducts.get"});
}

command::CommandPtr CreateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "iap create",
                                 .ShortUsage = "vantor iap create --package <name> --json <json>",
                                 .ShortHelp = "Create an in-app product.",
                                 .LongHelp = kCreateLongHelp});
  std::string* json = l.Flags->String("json", "", "InAppProduct JSON (or @file)");
  bool* auto_convert = autoConvertFlag(l);
  return leaf::Handle(cmd, l, [l = l, json, auto_convert](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto product = readProduct(*json, *play, nullptr);
    if (!product.ok()) return product.error();
    googleapi::Call call = googleapi::Call("androidpublisher.inappproducts.insert")
                               .Path("packageName", play->Package)
                               .Body(apijson::Encode(*product, kProduct));
    addAutoConvert(call, *auto_convert);
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr UpdateCommand() {
  return writeCommand({.Path = "iap update",
                       .ShortUsage = "vantor iap update --package <name> --sku <sku> --json <json>",
                       .ShortHelp = "Update an in-app product.",
                       .LongHelp = kUpdateLongHelp},
                      "androidpublisher.inappproducts.update", "InAppProduct JSON (or @file)", false);
}

command::CommandPtr PatchCommand() {
  return writeCommand({.Path = "iap patch",
                       .ShortUsage = "vantor iap patch --package <name> --sku <sku> --json <json>",
                       .ShortHelp = "Patch an in-app product.",
                       .LongHelp = kPatchLongHelp},
                      "androidpublisher.inappproducts.patch", "InAppProduct JSON patch (or @file)", true);
}

command::CommandPtr DeleteCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "iap delete",
                                     .ShortUsage = "vantor iap delete --package <name> --sku <sku> --confirm",
                                     .ShortHelp = "Delete an in-app product."},
                           .IDs = {kSKU},
                           .Method = "androidpublisher.inappproducts.delete",
                           .Confirm = true,
                           .Result = leaf::Prints::kDeletion});
}

// The SKUs of --skus trimmed, empty ones kept.
command::CommandPtr BatchGetCommand() {
  return leaf::SimpleLeaf(
      {.Texts = {.Path = "iap batch-get",
                 .ShortUsage = "vantor iap batch-get --package <name> --skus <sku1,sku2,...>",
                 .ShortHelp = "Get multiple in-app products."},
       .List = {.Flag = "skus", .Help = "Comma-separated list of SKUs", .Query = "sku", .Trimmed = true},
       .Method = "androidpublisher.inappproducts.batchGet"});
}

command::CommandPtr BatchUpdateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "iap batch-update",
                                 .ShortUsage = "vantor iap batch-update --package <name> --json <json>",
                                 .ShortHelp = "Update multiple in-app products.",
                                 .LongHelp = kBatchUpdateLongHelp});
  std::string* json = l.Flags->String("json", "", "Array of InAppProducts JSON (or @file)");
  bool* auto_convert = autoConvertFlag(l);
  bool* allow_missing = l.Flags->Bool("allow-missing", false, "Create if not exists");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto products = leaf::ReadBody(*json, {.Name = "InAppProduct", .List = true});
    if (!products.ok()) return products.error();
    // A null element has no product whose package could be set: the whole input is refused
    // before anything is sent.
    for (size_t i = 0; i < products->size(); ++i) {
      if ((*products)[i].is_null()) return leaf::InvalidJSON(errs::Errorf("element %d is null", i));
    }
    jsonx::Value requests = jsonx::Value::EmptyArray();
    for (jsonx::Value& product : products->items()) {
      leaf::SetIdentities(product, {{"packageName", play->Package}});
      jsonx::Value request = jsonx::Value::EmptyObject().AppendMember("inappproduct", std::move(product));
      if (*auto_convert) request.AppendMember("autoConvertMissingPrices", true);
      if (*allow_missing) request.AppendMember("allowMissing", true);
      requests.Append(std::move(request));
    }
    return leaf::CallAndPrint(
        c, *play, l.Output,
        googleapi::Call("androidpublisher.inappproducts.batchUpdate")
            .Path("packageName", play->Package)
            .Body(apijson::Encode(jsonx::Value::EmptyObject().AppendMember("requests", std::move(requests)),
                                  {.Name = "InappproductsBatchUpdateRequest"})));
  });
}

command::CommandPtr BatchDeleteCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "iap batch-delete",
                     .ShortUsage = "vantor iap batch-delete --package <name> --skus <sku1,sku2,...> --confirm",
                     .ShortHelp = "Delete multiple in-app products."});
  std::string* skus = l.Flags->String("skus", "", "Comma-separated list of SKUs");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm deletion");
  return leaf::Handle(cmd, l, [l = l, skus, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("skus", skus), leaf::Switch("confirm", confirm)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    // Every piece is sent and printed, an empty one as the empty SKU.
    const std::vector<std::string> list = leaf::SplitTrimmedIDs(*skus);
    jsonx::Value requests = jsonx::Value::EmptyArray();
    for (const std::string& sku : list) {
      requests.Append(jsonx::Value::EmptyObject().AppendMember("packageName", play->Package).AppendMember("sku", sku));
    }
    return leaf::CallAndConfirm(
        c, *play, l.Output,
        googleapi::Call("androidpublisher.inappproducts.batchDelete")
            .Path("packageName", play->Package)
            .Body(apijson::Encode(jsonx::Value::EmptyObject().AppendMember("requests", std::move(requests)),
                                  {.Name = "InappproductsBatchDeleteRequest"}, {"requests.sku"})),
        leaf::Confirmation({{"deleted", true}, {"skus", jsonx::ArrayOf(list)}}));
  });
}

command::CommandPtr IAPCommand() {
  return shared::NewGroup(
      {.Name = "iap",
       .ShortUsage = "vantor iap <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), UpdateCommand(), PatchCommand(), DeleteCommand(),
                       BatchGetCommand(), BatchUpdateCommand(), BatchDeleteCommand()}});
}

}  // namespace vantor::cli::iap
