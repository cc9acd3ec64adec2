#include "internal/cli/monetizationpricing/monetizationpricing.h"

#include <algorithm>
#include <map>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/args.h"
#include "internal/googleapi/call.h"
#include "internal/playclient/service.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::monetizationpricing {

namespace {

using jsonx::Value;

constexpr std::string_view kNoRegionVersion = "google Play did not return a regionVersion";
constexpr std::string_view kDefaultAvailability = "AVAILABLE";

// The answer's regions by key in ascending byte order (of a repeated key the last entry, as
// a map keeps it); no answer gives none.
std::map<std::string, const Value*> sortedRegionKeys(const Value* answer) {
  std::map<std::string, const Value*> out;
  if (!answer) return out;
  for (const jsonx::Member& m : answer->Get("convertedRegionPrices").members()) out[m.key] = &m.value;
  return out;
}

// The entry's regionCode trimmed when not blank, else the key trimmed.
std::string convertedRegionCode(const std::string& key, const Value& entry) {
  std::string code = textx::TrimSpace(entry.Get("regionCode").string_value());
  return code.empty() ? textx::TrimSpace(key) : code;
}

bool hasPrice(const Value& entry) { return entry.Get("price").is_object(); }

// The kept regions of the answer in key order, each as (region code, price).
std::vector<std::pair<std::string, const Value*>> keptRegions(const Value& answer) {
  std::vector<std::pair<std::string, const Value*>> out;
  for (const auto& [key, entry] : sortedRegionKeys(&answer)) {
    std::string code = convertedRegionCode(key, *entry);
    if (code.empty() || !hasPrice(*entry)) continue;
    out.emplace_back(std::move(code), &entry->Get("price"));
  }
  return out;
}

std::string availabilityOr(std::string_view availability) {
  std::string a = textx::TrimSpace(availability);
  return a.empty() ? std::string(kDefaultAvailability) : a;
}

// An object holding the answer's other-regions prices (usdPrice, eurPrice, those present)
// followed by one more member.
Value otherRegionsWith(const Value& other, std::string key, Value last) {
  Value out = Value::EmptyObject();
  for (const char* currency : {"usdPrice", "eurPrice"}) {
    if (const Value& price = other.Get(currency); !price.is_null()) out.AppendMember(currency, price);
  }
  return std::move(out.AppendMember(std::move(key), std::move(last)));
}

errs::Result<Value> convertWithAPI(const ctx::Context& c, const playclient::Service& svc,
                                   const std::string& package_name, const Value* base_price,
                                   std::string_view tax_category_code) {
  if (!base_price) return errs::New("base price is required");
  Value request = Value::EmptyObject().AppendMember("price", *base_price);
  if (std::string tax = textx::TrimSpace(tax_category_code); !tax.empty()) {
    request.AppendMember("productTaxCategoryCode", std::move(tax));
  }
  auto answer = svc.API.Do(c, googleapi::Call("androidpublisher.monetization.convertRegionPrices")
                                  .Path("packageName", package_name)
                                  .Body(apijson::Encode(request, {.Name = "ConvertRegionPricesRequest"})));
  if (!answer.ok()) return answer.error();
  // The version is checked first: an answer lacking both reports the missing version.
  if (auto version = RegionVersion(&*answer); !version.ok()) return version.error();
  if (answer->Get("convertedRegionPrices").empty()) {
    return errs::New("google Play returned no converted region prices");
  }
  return answer;
}

}  // namespace

ConvertFunc ConvertRegionPrices = convertWithAPI;

errs::Result<Value> LoadMoney(std::string_view value) {
  Value money;
  if (auto err = shared::LoadJSONArg(value, apijson::Type{.Name = "Money"}, &money)) return err;
  if (textx::TrimSpace(money.Get("currencyCode").string_value()).empty()) {
    return errs::New("price currencyCode is required");
  }
  return money;
}

errs::Result<std::string> RegionVersion(const Value* answer) {
  if (!answer) return errs::New(std::string(kNoRegionVersion));
  std::string version = textx::TrimSpace(answer->Get("regionVersion").Get("version").string_value());
  if (version.empty()) return errs::New(std::string(kNoRegionVersion));
  return version;
}

Value ToJSON(const RegionCurrency& r) {
  return Value::EmptyObject().AppendMember("regionCode", r.RegionCode).AppendMember("currencyCode", r.CurrencyCode);
}

Value ToJSON(const RegionsVersionSummary& s) {
  Value out =
      Value::EmptyObject()
          .AppendMember("regionVersion", s.RegionVersion)
          .AppendMember("regionCount", s.RegionCount)
          .AppendMember("regions", jsonx::ArrayOf(s.Regions, [](const RegionCurrency& r) { return ToJSON(r); }));
  if (s.OtherRegionsPrices) out.AppendMember("otherRegionsPrices", *s.OtherRegionsPrices);
  return out;
}

errs::Result<RegionsVersionSummary> Summary(const Value& answer) {
  auto version = RegionVersion(&answer);
  if (!version.ok()) return version.error();
  RegionsVersionSummary s;
  s.RegionVersion = std::move(*version);
  for (const auto& [key, entry] : sortedRegionKeys(&answer)) {
    std::string code = textx::TrimSpace(entry->Get("regionCode").string_value());
    if (code.empty()) code = key;
    if (textx::TrimSpace(code).empty() || !hasPrice(*entry)) continue;
    s.Regions.push_back({std::move(code), entry->Get("price").Get("currencyCode").string_value()});
  }
  std::stable_sort(s.Regions.begin(), s.Regions.end(),
                   [](const RegionCurrency& a, const RegionCurrency& b) { return a.RegionCode < b.RegionCode; });
  s.RegionCount = static_cast<int64_t>(s.Regions.size());
  if (const Value& other = answer.Get("convertedOtherRegionsPrice"); !other.is_null()) {
    s.OtherRegionsPrices = apijson::Encode(other, {.Name = "ConvertedOtherRegionsPrice"});
  }
  return s;
}

Value BasePlanRegionalConfigs(const Value& answer) {
  Value out = Value::EmptyArray();
  for (const auto& [code, price] : keptRegions(answer)) {
    out.Append(Value::EmptyObject()
                   .AppendMember("regionCode", code)
                   .AppendMember("price", *price)
                   .AppendMember("newSubscriberAvailability", true));
  }
  return out;
}

std::optional<Value> OtherRegionsBasePlanConfig(const Value& answer) {
  const Value& other = answer.Get("convertedOtherRegionsPrice");
  if (other.is_null()) return std::nullopt;
  return otherRegionsWith(other, "newSubscriberAvailability", true);
}

Value OneTimeProductRegionalConfigs(const Value& answer, std::string_view availability) {
  const std::string a = availabilityOr(availability);
  Value out = Value::EmptyArray();
  for (const auto& [code, price] : keptRegions(answer)) {
    out.Append(Value::EmptyObject()
                   .AppendMember("regionCode", code)
                   .AppendMember("availability", a)
                   .AppendMember("price", *price));
  }
  return out;
}

std::optional<Value> OneTimeProductNewRegionsConfig(const Value* answer, std::string_view availability) {
  if (!answer) return std::nullopt;
  const Value& other = answer->Get("convertedOtherRegionsPrice");
  if (other.is_null()) return std::nullopt;
  return otherRegionsWith(other, "availability", availabilityOr(availability));
}

std::vector<std::string> BasePlanForceSend(std::string_view base_plans_path) {
  const std::string prefix = base_plans_path.empty() ? "" : std::string(base_plans_path) + ".";
  return {prefix + "regionalConfigs.newSubscriberAvailability",
          prefix + "otherRegionsConfig.newSubscriberAvailability"};
}

errs::Result<Value> CheckAutoConversion(const Value& body, std::string_view member, std::string_view entry_noun,
                                        std::string_view regions_version, std::string_view base_price) {
  if (!textx::TrimSpace(regions_version).empty()) {
    return errs::New(
        "--regions-version cannot be used with --auto-convert-regional-prices; Google Play returns the matching "
        "regionVersion");
  }
  const Value& entries = body.Get(member);
  if (entries.empty()) {
    return errs::Errorf("--auto-convert-regional-prices requires at least one %s in --json", entry_noun);
  }
  if (auto err = leaf::RefuseNullEntry(entries, member)) return err;
  auto base = LoadMoney(base_price);
  if (!base.ok()) {
    return errs::Errorf("--base-price-json is required for --auto-convert-regional-prices: %w", base.error());
  }
  return base;
}

void ApplyToEntries(Value& body, std::string_view member, std::string_view regional_member, const Value& regional,
                    std::string_view other_member, const std::optional<Value>& other) {
  Value* entries = body.Find(member);
  if (!entries || !entries->is_array()) return;
  for (Value& entry : entries->items()) {
    entry.Set(std::string(regional_member), regional);
    if (other) {
      entry.Set(std::string(other_member), *other);
    } else {
      entry.Erase(other_member);
    }
  }
}

errs::Result<std::string> ConvertInto(const ctx::Context& c, const playclient::Service& svc,
                                      const std::string& package_name, const Value& base_price,
                                      std::string_view tax_category_code, PricedEntries entries, Value& body) {
  auto answer = ConvertRegionPrices(c, svc, package_name, &base_price, tax_category_code);
  if (!answer.ok()) return answer.error();
  auto version = RegionVersion(&*answer);
  if (!version.ok()) return version.error();
  switch (entries) {
    case PricedEntries::kBasePlans:
      ApplyToEntries(body, "basePlans", "regionalConfigs", BasePlanRegionalConfigs(*answer), "otherRegionsConfig",
                     OtherRegionsBasePlanConfig(*answer));
      break;
    case PricedEntries::kPurchaseOptions:
      ApplyToEntries(body, "purchaseOptions", "regionalPricingAndAvailabilityConfigs",
                     OneTimeProductRegionalConfigs(*answer, kDefaultAvailability), "newRegionsConfig",
                     OneTimeProductNewRegionsConfig(&*answer, kDefaultAvailability));
      break;
  }
  return version;
}

bool SkipConversionInDryRun(const ctx::Context& c, std::string_view carried) {
  if (!runctx::IsDryRun(c)) return false;
  (void)runctx::Stderr(c)->Write(textx::Sprintf(
      "[DRY RUN] Regional prices are not converted in a dry run; the request below carries the %s as given.\n",
      carried));
  return true;
}

}  // namespace vantor::cli::monetizationpricing
