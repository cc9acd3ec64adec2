#include "internal/cli/offers/offers.h"

#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::offers {

namespace {

const apijson::Type kOfferType{.Name = "SubscriptionOffer"};

// The members of a SubscriptionOffer that an update mask may name, in the order the refusal
// lists them.
const std::vector<std::string> kUpdatable = {"offerTags", "otherRegionsConfig", "phases", "regionalConfigs",
                                             "targeting"};

constexpr const char* kGroupLongHelp =
    "Manage subscription offers (trials, introductory prices).\n"
    "\n"
    "Offers live within the base plans of a subscription. They include free trials,\n"
    "introductory prices and developer-determined offers, and give new subscribers\n"
    "promotional pricing.";

constexpr const char* kCreateLongHelp =
    "Create an offer.\n"
    "\n"
    "Example JSON (free trial):\n"
    "  {\n"
    "    \"phases\": [\n"
    "      {\"recurrenceCount\": 1, \"duration\": \"P7D\",\n"
    "       \"regionalConfigs\": [{\"regionCode\": \"US\", \"free\": {}}]}\n"
    "    ],\n"
    "    \"targeting\": {\"acquisitionRule\": {\"scope\": {\"anySubscriptionInApp\": {}}}},\n"
    "    \"offerTags\": [{\"tag\": \"trial\"}]\n"
    "  }\n"
    "\n"
    "Example JSON (introductory price):\n"
    "  {\n"
    "    \"phases\": [\n"
    "      {\"recurrenceCount\": 3, \"duration\": \"P1M\",\n"
    "       \"regionalConfigs\": [{\"regionCode\": \"US\",\n"
    "                             \"price\": {\"currencyCode\": \"USD\", \"units\": \"4\", \"nanos\": 990000000}}]}\n"
    "    ]\n"
    "  }";

constexpr const char* kUpdateLongHelp =
    "Update an offer.\n"
    "\n"
    "Without --update-mask the mask is derived from the top-level keys of the JSON. The\n"
    "mutable fields are offerTags, otherRegionsConfig, phases, regionalConfigs and targeting.\n"
    "\n"
    "Example JSON:\n"
    "  {\"offerTags\": [{\"tag\": \"spring\"}]}\n"
    "\n"
    "Examples:\n"
    "  vantor offers update --package com.example.app --product-id premium --base-plan-id monthly "
    "--offer-id trial --json @offer.json\n"
    "  vantor offers update --package com.example.app --product-id premium --base-plan-id monthly "
    "--offer-id trial --json @offer.json --update-mask phases";

constexpr const char* kBatchUpdateLongHelp =
    "Batch update multiple offers.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\n"
    "        \"subscriptionOffer\": {\n"
    "          \"packageName\": \"com.example.app\", \"productId\": \"premium\", \"basePlanId\": \"monthly\",\n"
    "          \"offerId\": \"trial\",\n"
    "          \"phases\": [{\"recurrenceCount\": 1, \"duration\": \"P7D\",\n"
    "                      \"regionalConfigs\": [{\"regionCode\": \"US\", \"free\": {}}]}]\n"
    "        },\n"
    "        \"updateMask\": \"phases\",\n"
    "        \"allowMissing\": true,\n"
    "        \"regionsVersion\": {\"version\": \"2025/03\"}\n"
    "      }\n"
    "    ]\n"
    "  }";

constexpr const char* kBatchUpdateStatesLongHelp =
    "Batch activate/deactivate multiple offers.\n"
    "\n"
    "Example JSON:\n"
    "  {\n"
    "    \"requests\": [\n"
    "      {\"activateSubscriptionOfferRequest\": {\"packageName\": \"com.example.app\", \"productId\": \"premium\",\n"
    "                                            \"basePlanId\": \"monthly\", \"offerId\": \"trial\"}},\n"
    "      {\"deactivateSubscriptionOfferRequest\": {\"packageName\": \"com.example.app\", \"productId\": "
    "\"premium\",\n"
    "                                              \"basePlanId\": \"monthly\", \"offerId\": \"intro\"}}\n"
    "    ]\n"
    "  }";

const leaf::IDFlag kProduct{"product-id", "Subscription product ID", "productId"};
const leaf::IDFlag kPlan{"base-plan-id", "Base plan ID", "basePlanId"};
const leaf::IDFlag kOffer{"offer-id", "Offer ID", "offerId"};

// The texts of a leaf: every short usage names the package, the product and the base plan.
leaf::LeafTexts texts(std::string_view word, std::string_view usage_rest, std::string short_help,
                      std::string long_help = "") {
  return leaf::GroupLeafTexts("offers", word, " --product-id <id> --base-plan-id <plan>", usage_rest,
                              std::move(short_help), std::move(long_help));
}

}  // namespace

command::CommandPtr ListCommand() {
  return leaf::ListLeaf({.Texts = texts("list", "", "List all offers for a base plan."),
                         .IDs = {kProduct, kPlan},
                         .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.list",
                         .ItemsMember = "subscriptionOffers"});
}

command::CommandPtr GetCommand() {
  return leaf::SimpleLeaf({.Texts = texts("get", " --offer-id <offer>", "Get an offer."),
                           .IDs = {kProduct, kPlan, kOffer},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.get"});
}

command::CommandPtr CreateCommand() {
  auto [cmd, l, ids] =
      leaf::NewIDLeaf(texts("create", " --offer-id <offer> --json <json>", "Create an offer.", kCreateLongHelp),
                      {kProduct, kPlan, kOffer});
  std::string* json = l.Flags->String("json", "", "SubscriptionOffer JSON (or @file)");
  std::string* regions_version = l.Flags->String("regions-version", "", "Regions version");
  return leaf::Handle(cmd, l, [l = l, ids = ids, json, regions_version](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, kOfferType);
    if (!body.ok()) return body.error();
    ids.Stamp(*body, *play);
    // The offer id goes as a query parameter of the create, not as a path parameter.
    googleapi::Call call = googleapi::Call("androidpublisher.monetization.subscriptions.basePlans.offers.create")
                               .Path("packageName", play->Package)
                               .Path("productId", ids.Get("productId"))
                               .Path("basePlanId", ids.Get("basePlanId"))
                               .Query("offerId", ids.Get("offerId"))
                               .Body(apijson::Encode(*body, kOfferType));
    leaf::AddRegionsVersion(call, *regions_version);
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr UpdateCommand() {
  return leaf::UpdateLeaf(
      {.Texts = texts("update", " --offer-id <offer> --json <json>", "Update an offer.", kUpdateLongHelp),
       .IDs = {kProduct, kPlan, kOffer},
       .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.patch",
       .JSONHelp = "SubscriptionOffer JSON (or @file)",
       .BodyType = "SubscriptionOffer",
       .Updatable = kUpdatable,
       .RegionsVersionHelp = "Regions version"});
}

// activate and deactivate send an empty body: the path names the offer.
command::CommandPtr ActivateCommand() {
  return leaf::SimpleLeaf({.Texts = texts("activate", " --offer-id <offer>", "Activate an offer."),
                           .IDs = {kProduct, kPlan, kOffer},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.activate",
                           .Send = leaf::Body::kEmpty});
}

command::CommandPtr DeactivateCommand() {
  return leaf::SimpleLeaf({.Texts = texts("deactivate", " --offer-id <offer>", "Deactivate an offer."),
                           .IDs = {kProduct, kPlan, kOffer},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.deactivate",
                           .Send = leaf::Body::kEmpty});
}

command::CommandPtr DeleteCommand() {
  return leaf::SimpleLeaf({.Texts = texts("delete", " --offer-id <offer> --confirm", "Delete an offer."),
                           .IDs = {kProduct, kPlan, kOffer},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.delete",
                           .Confirm = true,
                           .Result = leaf::Prints::kDeletion});
}

command::CommandPtr BatchGetCommand() {
  auto [cmd, l] = leaf::NewLeaf(texts("batch-get", " --offer-ids <id1,id2>", "Get multiple offers."));
  const leaf::IDs ids(*l.Flags, {kProduct, kPlan});
  std::string* offer_ids = l.Flags->String("offer-ids", "", "Comma-separated list of offer IDs");
  return leaf::Handle(cmd, l, [l = l, ids, offer_ids](const ctx::Context& c) -> errs::Error {
    if (auto err = ids.Check({leaf::Text("offer-ids", offer_ids)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    // One request per piece, in order: an empty piece asks for an offer with an empty id, which
    // is sent as such.
    jsonx::Value requests = jsonx::Value::EmptyArray();
    for (std::string& offer_id : leaf::SplitTrimmedIDs(*offer_ids)) {
      requests.Append(ids.Record(*play).AppendMember("offerId", std::move(offer_id)));
    }
    const jsonx::Value body = jsonx::Value::EmptyObject().AppendMember("requests", std::move(requests));
    return leaf::CallAndPrint(
        c, *play, l.Output,
        ids.Call("androidpublisher.monetization.subscriptions.basePlans.offers.batchGet", *play)
            .Body(apijson::Encode(body, {.Name = "BatchGetSubscriptionOffersRequest"}, {"requests.offerId"})));
  });
}

// The batch bodies are read strictly once the package name is known, and sent as read.
command::CommandPtr BatchUpdateCommand() {
  return leaf::SimpleLeaf(
      {.Texts = texts("batch-update", " --json <json>", "Batch update multiple offers.", kBatchUpdateLongHelp),
       .IDs = {kProduct, kPlan},
       .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.batchUpdate",
       .Send = leaf::Body::kJSON,
       .JSONHelp = "Batch update request JSON (or @file)",
       .BodyType = "BatchUpdateSubscriptionOffersRequest"});
}

command::CommandPtr BatchUpdateStatesCommand() {
  return leaf::SimpleLeaf({.Texts = texts("batch-update-states", " --json <json>",
                                          "Batch activate/deactivate multiple offers.", kBatchUpdateStatesLongHelp),
                           .IDs = {kProduct, kPlan},
                           .Method = "androidpublisher.monetization.subscriptions.basePlans.offers.batchUpdateStates",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "Batch update states request JSON (or @file)",
                           .BodyType = "BatchUpdateSubscriptionOfferStatesRequest"});
}

command::CommandPtr OffersCommand() {
  return shared::NewGroup({.Name = "offers",
                           .ShortUsage = "vantor offers <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), UpdateCommand(),
                                           ActivateCommand(), DeactivateCommand(), DeleteCommand(), BatchGetCommand(),
                                           BatchUpdateCommand(), BatchUpdateStatesCommand()}});
}

}  // namespace vantor::cli::offers
