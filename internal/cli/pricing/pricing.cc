#include "internal/cli/pricing/pricing.h"

#include <string>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/monetizationpricing/monetizationpricing.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/runctx/context.h"

namespace vantor::cli::pricing {

namespace {

constexpr const char* kConvertLongHelp =
    "Convert a price to region-specific prices.\n"
    "\n"
    "Google Play converts the price into a price for every supported region, in the region's\n"
    "local currency and adjusted to Google Play's price tiers, and names the regionVersion\n"
    "these prices belong to. Pass that regionVersion with --regions-version to the\n"
    "subscriptions, baseplans, offers and onetimeproducts commands.\n"
    "\n"
    "Request JSON:\n"
    "  {\"price\": {\"currencyCode\": \"USD\", \"units\": \"9\", \"nanos\": 990000000}}\n"
    "\n"
    "Example:\n"
    "  vantor pricing convert --package com.example.app --json @convert.json";

constexpr const char* kRegionsVersionLongHelp =
    "Discover the current regions version and valid currencies.\n"
    "\n"
    "Converts a base Money value and prints the regionVersion Google Play returns, with the\n"
    "billable regions and the currencies it accepts for that version. Use this output rather\n"
    "than copying regional prices from list or get answers, which may belong to an older\n"
    "regions version.\n"
    "\n"
    "For new products the safer way is to let Google Play build the regional prices:\n"
    "  vantor subscriptions create --auto-convert-regional-prices --base-price-json ...\n"
    "  vantor onetimeproducts create --auto-convert-regional-prices --base-price-json ...\n"
    "\n"
    "Money JSON:\n"
    "  {\"currencyCode\": \"USD\", \"units\": \"9\", \"nanos\": 990000000}\n"
    "\n"
    "Examples:\n"
    "  vantor pricing regions-version --package com.example.app --price-json "
    "'{\"currencyCode\":\"USD\",\"units\":\"9\",\"nanos\":990000000}'\n"
    "  vantor pricing regions-version --package com.example.app --price-json @price.json --output table";

}  // namespace

command::CommandPtr ConvertCommand() {
  return leaf::SimpleLeaf({.Texts = {.Path = "pricing convert",
                                     .ShortUsage = "vantor pricing convert --package <name> --json <json>",
                                     .ShortHelp = "Convert a price to region-specific prices.",
                                     .LongHelp = kConvertLongHelp},
                           .Method = "androidpublisher.monetization.convertRegionPrices",
                           .Send = leaf::Body::kJSON,
                           .JSONHelp = "ConvertRegionPricesRequest JSON (or @file)",
                           .BodyType = "ConvertRegionPricesRequest"});
}

command::CommandPtr RegionsVersionCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "pricing regions-version",
                     .ShortUsage = "vantor pricing regions-version --package <name> --price-json <money-json>",
                     .ShortHelp = "Discover the current regions version and valid currencies.",
                     .LongHelp = kRegionsVersionLongHelp});
  std::string* price = l.Flags->String("price-json", "", "Base Money JSON (or @file)");
  std::string* tax = shared::UserTextFlag(*l.Flags, "product-tax-category-code", "", "Product tax category code");
  return leaf::Handle(cmd, l, [l = l, price, tax](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("price-json", price)})) return err;
    // The dry-run layer would answer the conversion with an empty object: there is nothing
    // to summarise, and the fault is not Google's.
    if (runctx::IsDryRun(c)) {
      return errs::New("pricing regions-version needs Google Play's conversion answer; run it without --dry-run");
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto base = monetizationpricing::LoadMoney(*price);
    if (!base.ok()) return errs::Errorf("invalid --price-json: %w", base.error());
    return leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      auto answer = monetizationpricing::ConvertRegionPrices(bc, *play->Service, play->Package, &*base, *tax);
      if (!answer.ok()) return answer.error();
      auto summary = monetizationpricing::Summary(*answer);
      if (!summary.ok()) return summary.error();
      return shared::PrintOutputContext(bc, *summary, l.Output.Format(), l.Output.IsPretty());
    });
  });
}

command::CommandPtr PricingCommand() {
  return shared::NewGroup({.Name = "pricing",
                           .ShortUsage = "vantor pricing <subcommand> [flags]",
                           .Subcommands = {ConvertCommand(), RegionsVersionCommand()}});
}

}  // namespace vantor::cli::pricing
