// Regional price conversion. The tool does no price arithmetic of its own: every regional price
// it sends comes from the API's conversion of one base price (monetization.convertRegionPrices),
// which names the regions version those prices belong to. This package reads the base price,
// calls the conversion, checks its answer and shapes the answer into what the commands need:
//
//   auto base = LoadMoney(*flag);                                   // before the service
//   auto answer = ConvertRegionPrices(bounded, *svc, pkg, &*base, tax);
//   auto version = RegionVersion(&*answer);
//   jsonx::Value configs = BasePlanRegionalConfigs(*answer);        // the same list for every plan
//
// The configurations are built once per command and given unchanged to every base plan or
// purchase option. Answers and configurations are API values (jsonx) in the API's JSON form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::playclient {
class Service;
}

namespace vantor::cli::monetizationpricing {

// A Money value from a flag value (its JSON text, or "@" and a file name), read strictly as
// the API type: units a JSON string, no other members, exactly one value. The value is kept
// as decoded (nothing trimmed or checked beyond the currency). Failures, unwrapped: those of
// the shared JSON argument reader ("empty json value", "invalid @file path", the file's, the
// decoder's, "expected one JSON value"), then "price currencyCode is required" for a missing
// or blank currency code.
errs::Result<jsonx::Value> LoadMoney(std::string_view value);

// Converts a base price (nullptr: none) into the prices of every billable region, under the
// caller's time bound; the tax category code is sent trimmed, and only when not blank. Returns
// the whole answer. Failures: "base price is required" (nothing sent), the API's failure
// unchanged, then the answer's checks: "google Play did not return a regionVersion" and
// "google Play returned no converted region prices", in that order.
using ConvertFunc = std::function<errs::Result<jsonx::Value>(
    const ctx::Context& c, const playclient::Service& svc, const std::string& package_name,
    const jsonx::Value* base_price, std::string_view tax_category_code)>;
// Replaceable (tests put a fake conversion here); the API call by default.
extern ConvertFunc ConvertRegionPrices;

// The answer's regionVersion.version, trimmed; "google Play did not return a regionVersion"
// when there is no answer, no regionVersion or a blank version.
errs::Result<std::string> RegionVersion(const jsonx::Value* answer);

// A billable region and the currency of its converted price.
struct RegionCurrency {
  std::string RegionCode;
  std::string CurrencyCode;
};

// What `pricing regions-version` prints: the version, the billable regions sorted by region
// code, and the other-regions prices when the answer has them.
struct RegionsVersionSummary {
  std::string RegionVersion;
  int64_t RegionCount = 0;
  std::vector<RegionCurrency> Regions;
  // The answer's convertedOtherRegionsPrice in the API's form; left out when absent.
  std::optional<jsonx::Value> OtherRegionsPrices;
};

// Keys regionCode, currencyCode.
jsonx::Value ToJSON(const RegionCurrency& r);
// Keys regionVersion, regionCount, regions (an array even when empty), otherRegionsPrices.
jsonx::Value ToJSON(const RegionsVersionSummary& s);

// The summary of an answer: each entry with a price whose code (its regionCode trimmed, or
// else its key as it stands) is not blank. Fails with RegionVersion's failure.
errs::Result<RegionsVersionSummary> Summary(const jsonx::Value& answer);

// The builders visit the answer's regions in ascending byte order of their keys; a region's
// code is its entry's regionCode trimmed, or else the key trimmed; an entry whose code comes
// out empty, or that has no price, is skipped. Tax amounts are never copied.

// A JSON array of RegionalBasePlanConfig: regionCode, price, newSubscriberAvailability true.
jsonx::Value BasePlanRegionalConfigs(const jsonx::Value& answer);
// An OtherRegionsBasePlanConfig (usdPrice, eurPrice, newSubscriberAvailability true), or none
// when the answer has no other-regions price.
std::optional<jsonx::Value> OtherRegionsBasePlanConfig(const jsonx::Value& answer);
// A JSON array of purchase-option regional configurations: regionCode, price, availability
// (trimmed; "AVAILABLE" when blank).
jsonx::Value OneTimeProductRegionalConfigs(const jsonx::Value& answer, std::string_view availability);
// A purchase option's new-regions configuration (usdPrice, eurPrice, availability as above),
// or none without an answer or without other-regions prices.
std::optional<jsonx::Value> OneTimeProductNewRegionsConfig(const jsonx::Value* answer, std::string_view availability);

// The members of the base-plan configurations that are sent even when false, as force-send
// paths (apijson::Encode) below the given path of the base plans ("basePlans").
std::vector<std::string> BasePlanForceSend(std::string_view base_plans_path);

// The checks of an auto-converting create that need no service, in this order: a regions
// version given beside the switch ("--regions-version cannot be used with
// --auto-convert-regional-prices; ..."); a body whose list of entries (member, such as
// "basePlans") is empty ("--auto-convert-regional-prices requires at least one <entry_noun> in
// --json") or holds a null entry, which has nothing the prices could go to ("invalid JSON:
// basePlans[1] is null"); then the base price, LoadMoney of the --base-price-json value
// ("--base-price-json is required for --auto-convert-regional-prices: %w"). Returns the base
// price.
errs::Result<jsonx::Value> CheckAutoConversion(const jsonx::Value& body, std::string_view member,
                                               std::string_view entry_noun, std::string_view regions_version,
                                               std::string_view base_price);

// Gives every entry of body[member] the same regional configurations under regional_member
// and the same other-regions record under other_member, replacing what the entries held; when
// there is no other-regions record, other_member is removed from every entry. Nothing else in
// the entries changes.
void ApplyToEntries(jsonx::Value& body, std::string_view member, std::string_view regional_member,
                    const jsonx::Value& regional, std::string_view other_member,
                    const std::optional<jsonx::Value>& other);

// The entries of a product body that take converted prices: the base plans of a subscription
// (regionalConfigs, otherRegionsConfig) or the purchase options of a one-time product
// (regionalPricingAndAvailabilityConfigs, newRegionsConfig; availability "AVAILABLE").
enum class PricedEntries { kBasePlans, kPurchaseOptions };

// Converts the base price (ConvertRegionPrices, failures unchanged) and gives every entry the
// configurations built from the answer (ApplyToEntries); returns the answer's RegionVersion.
errs::Result<std::string> ConvertInto(const ctx::Context& c, const playclient::Service& svc,
                                      const std::string& package_name, const jsonx::Value& base_price,
                                      std::string_view tax_category_code, PricedEntries entries, jsonx::Value& body);

// In a dry run the conversion is not asked for: the dry-run layer would answer it with an
// empty object, which no creator could use. Writes "[DRY RUN] Regional prices are not
// converted in a dry run; the request below carries the <carried> as given." to the error
// stream and returns true; outside a dry run returns false and writes nothing. A failure to
// write the line is ignored, as the dry-run layer ignores its own.
bool SkipConversionInDryRun(const ctx::Context& c, std::string_view carried);

}  // namespace vantor::cli::monetizationpricing
