#include "internal/cli/sync/records.h"

#include <utility>

#include "internal/hashx/sha256.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"

namespace vantor::cli::sync {

namespace {

using jsonx::Value;

constexpr jsonx::EncodeOptions kHashedForm{.escape_html = true, .raw_replacement = true};

void appendIfSet(Value& v, const char* key, const std::string& text) {
  if (!text.empty()) v.AppendMember(key, text);
}

// The members that a plan effect and a receipt entry share, in their order.
Value effectHead(const std::string& id, const std::string& kind, const std::string& locale,
                 const std::string& image_type, const std::string& relative_path) {
  Value v = Value::EmptyObject();
  v.AppendMember("id", id).AppendMember("kind", kind).AppendMember("locale", locale);
  appendIfSet(v, "imageType", image_type);
  appendIfSet(v, "relativePath", relative_path);
  return v;
}

Value listOrNull(const std::optional<std::vector<std::string>>& list) { return jsonx::ArrayOrNull(list); }

template <class T>
Value recordsOrNull(const std::optional<std::vector<T>>& list) {
  if (!list) return Value();
  return jsonx::ArrayOf(*list, [](const T& e) { return ToJSON(e); });
}

// ---- reading ----

void readPayload(jsonx::ObjectReader& r, listingPayload* p) {
  r.Read("title", &p->Title)
      .Read("shortDescription", &p->ShortDescription)
      .Read("fullDescription", &p->FullDescription)
      .Read("video", &p->Video);
}

void readEffect(jsonx::ObjectReader& r, syncEffect* e) {
  r.Read("id", &e->ID)
      .Read("kind", &e->Kind)
      .Read("locale", &e->Locale)
      .Read("imageType", &e->ImageType)
      .Read("relativePath", &e->RelativePath)
      .Read("oldSha256", &e->OldSHA256)
      .Read("newSha256", &e->NewSHA256)
      .Read("clearedFields", &e->ClearedFields);
  const Value* listing = r.Field("listing");
  if (listing == nullptr) return;
  if (listing->is_null()) {
    e->Listing.reset();
    return;
  }
  // Decodes into the payload already held, or a fresh one.
  listingPayload p = e->Listing.value_or(listingPayload{});
  jsonx::ObjectReader lr(*listing, r, "listing", "sync.listingPayload");
  readPayload(lr, &p);
  if (auto err = lr.Finish()) r.Fail("listing", err);
  if (listing->is_object()) e->Listing = std::move(p);
}

void readReceiptEffect(jsonx::ObjectReader& r, receiptEffect* e) {
  r.Read("id", &e->ID)
      .Read("kind", &e->Kind)
      .Read("locale", &e->Locale)
      .Read("imageType", &e->ImageType)
      .Read("relativePath", &e->RelativePath)
      .Read("status", &e->Status)
      .Read("resultSha256", &e->ResultSHA256);
}

// A list of records in field name: null leaves none (kept apart from an empty list), anything
// else is read as jsonx::ReadRecordList reads a list.
template <class T, class ReadOne>
void readRecords(jsonx::ObjectReader& r, std::string_view name, std::string_view type_name,
                 std::optional<std::vector<T>>* out, ReadOne&& read_one) {
  const Value* v = r.Field(name);
  if (v == nullptr) return;
  if (v->is_null()) {
    out->reset();
    return;
  }
  jsonx::ReadRecordList(r, name, type_name, &out->emplace(),
                        [&](jsonx::ObjectReader& nested, T& element) { read_one(nested, &element); });
}

}  // namespace

Value listingPayload::apiListing() const {
  Value v = Value::EmptyObject();
  appendIfSet(v, "title", Title);
  appendIfSet(v, "shortDescription", ShortDescription);
  appendIfSet(v, "fullDescription", FullDescription);
  appendIfSet(v, "video", Video);
  return v;
}

Value ToJSON(const listingPayload& p) { return p.apiListing(); }

listingPayload desiredListing(const listingPayload& local, const listingPresence& present,
                              const listingPayload& remote) {
  listingPayload out = local;
  for (size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) out.*kListingFields[i].Text = remote.*kListingFields[i].Text;
  }
  return out;
}

std::vector<std::string> clearedFields(const listingPayload& desired, const listingPayload& remote) {
  std::vector<std::string> out;
  for (const listingField& f : kListingFields) {
    if ((desired.*f.Text).empty() && !(remote.*f.Text).empty()) out.emplace_back(f.Name);
  }
  return out;
}

errs::Error newListingWithoutTitle(std::string_view locale, std::string_view why) {
  return errs::Errorf("%s has no listing on Google Play, and a new listing needs a title: %s", locale, why);
}

std::string uncheckedNewListingsNotice(const std::vector<std::string>& untitled) {
  return "[DRY RUN] Listings already on Play are not checked; a locale new to Play needs a title, so the real run "
         "may refuse: " +
         textx::Join(untitled, ", ") + "\n";
}

errs::Error checkNewListingTitle(std::string_view locale, std::string_view title_path, bool title_present,
                                 std::string_view title, bool on_store) {
  if (on_store || !title.empty()) return {};
  return newListingWithoutTitle(locale, textx::Sprintf("%s is %s", title_path, title_present ? "empty" : "missing"));
}

Value ToJSON(const syncEffect& e) {
  Value v = effectHead(e.ID, e.Kind, e.Locale, e.ImageType, e.RelativePath);
  v.AppendMember("oldSha256", e.OldSHA256).AppendMember("newSha256", e.NewSHA256);
  if (e.Listing) v.AppendMember("listing", ToJSON(*e.Listing));
  if (!e.ClearedFields.empty()) v.AppendMember("clearedFields", jsonx::ArrayOf(e.ClearedFields));
  return v;
}

Value ToJSON(const syncPlan& p) {
  return Value::EmptyObject()
      .AppendMember("version", p.Version)
      .AppendMember("provider", p.Provider)
      .AppendMember("api", p.API)
      .AppendMember("package", p.Package)
      .AppendMember("editId", p.EditID)
      .AppendMember("sourceDir", p.SourceDir)
      .AppendMember("sourceFingerprint", p.SourceFingerprint)
      .AppendMember("expiresAt", p.ExpiresAt)
      .AppendMember("capabilityIds", listOrNull(p.CapabilityIDs))
      .AppendMember("destructiveCount", p.DestructiveCount)
      .AppendMember("planHash", p.PlanHash)
      .AppendMember("effects", recordsOrNull(p.Effects));
}

Value ToJSON(const receiptEffect& e) {
  Value v = effectHead(e.ID, e.Kind, e.Locale, e.ImageType, e.RelativePath);
  v.AppendMember("status", e.Status);
  appendIfSet(v, "resultSha256", e.ResultSHA256);
  if (!e.ClearedFields.empty()) v.AppendMember("clearedFields", jsonx::ArrayOf(e.ClearedFields));
  return v;
}

Value ToJSON(const syncReceipt& r) {
  Value v = Value::EmptyObject()
                .AppendMember("version", r.Version)
                .AppendMember("provider", r.Provider)
                .AppendMember("planHash", r.PlanHash)
                .AppendMember("package", r.Package)
                .AppendMember("editId", r.EditID)
                .AppendMember("status", r.Status);
  appendIfSet(v, "error", r.Error);
  return v.AppendMember("effects", recordsOrNull(r.Effects));
}

Value ToJSON(const syncRunResult& r) {
  return Value::EmptyObject()
      .AppendMember("planFile", r.PlanFile)
      .AppendMember("receiptFile", r.ReceiptFile)
      .AppendMember("receipt", ToJSON(r.Receipt));
}

Value ToJSON(const sourceRecord& r) {
  return Value::EmptyObject().AppendMember("path", r.Path).AppendMember("sha256", r.SHA256);
}

std::string sha256Hex(std::string_view bytes) { return hashx::Sum256Hex(bytes); }

std::string canonicalBytes(const Value& v) { return jsonx::Marshal(v, kHashedForm); }

std::string hashCanonical(const Value& v) { return sha256Hex(canonicalBytes(v)); }

std::string listingHash(const listingPayload& p) { return hashCanonical(ToJSON(p)); }

std::string imageSetHash(const std::vector<std::string>& sorted_hashes) {
  return hashCanonical(jsonx::ArrayOf(sorted_hashes));
}

std::string sourceFingerprint(const std::vector<sourceRecord>& sorted_records) {
  if (sorted_records.empty()) return hashCanonical(Value());
  return hashCanonical(jsonx::ArrayOf(sorted_records, [](const sourceRecord& r) { return ToJSON(r); }));
}

std::string effectID(const syncEffect& e) {
  syncEffect copy = e;
  copy.ID.clear();
  return hashCanonical(ToJSON(copy));
}

std::string planHash(const syncPlan& p) {
  Value v = ToJSON(p);
  *v.Find("planHash") = Value("");
  return hashCanonical(v);
}

listingPayload listingPayloadFromAPI(const Value& listing) {
  return {listing.Get("title").string_value(), listing.Get("shortDescription").string_value(),
          listing.Get("fullDescription").string_value(), listing.Get("video").string_value()};
}

std::map<std::string, listingPayload> listingPayloadsByLanguage(const std::vector<Value>& listings) {
  std::map<std::string, listingPayload> out;
  for (const Value& listing : listings) {
    const std::string& language = listing.Get("language").string_value();
    if (textx::TrimSpace(language).empty()) continue;
    out.insert_or_assign(language, listingPayloadFromAPI(listing));
  }
  return out;
}

syncReceipt newReceipt(const syncPlan& plan, std::string_view status, std::string_view effect_status) {
  syncReceipt r;
  r.Version = 1;
  r.Provider = plan.Provider;
  r.PlanHash = plan.PlanHash;
  r.Package = plan.Package;
  r.EditID = plan.EditID;
  r.Status = status;
  r.Effects.emplace();
  if (plan.Effects) {
    r.Effects->reserve(plan.Effects->size());
    for (const syncEffect& e : *plan.Effects) {
      r.Effects->push_back({e.ID, e.Kind, e.Locale, e.ImageType, e.RelativePath, std::string(effect_status), "", {}});
    }
  }
  return r;
}

std::string encodePlanFile(const syncPlan& p) { return jsonx::MarshalIndent(ToJSON(p), "", "  ", kHashedForm); }

std::string encodeReceiptFile(const syncReceipt& r) { return jsonx::MarshalIndent(ToJSON(r), "", "  ", kHashedForm); }

errs::Result<syncPlan> decodePlanFile(std::string_view data) {
  syncPlan p;
  errs::Error err = jsonx::UnmarshalRecord(data, jsonx::DecodePolicy::kLenient, "sync.syncPlan", [&](auto& r) {
    r.Read("version", &p.Version)
        .Read("provider", &p.Provider)
        .Read("api", &p.API)
        .Read("package", &p.Package)
        .Read("editId", &p.EditID)
        .Read("sourceDir", &p.SourceDir)
        .Read("sourceFingerprint", &p.SourceFingerprint)
        .Read("expiresAt", &p.ExpiresAt)
        .Read("capabilityIds", &p.CapabilityIDs)
        .Read("destructiveCount", &p.DestructiveCount)
        .Read("planHash", &p.PlanHash);
    readRecords(r, "effects", "sync.syncEffect", &p.Effects, readEffect);
  });
  if (err) return err;
  return p;
}

errs::Result<syncReceipt> decodeReceiptFile(std::string_view data) {
  syncReceipt rc;
  errs::Error err = jsonx::UnmarshalRecord(data, jsonx::DecodePolicy::kLenient, "sync.syncReceipt", [&](auto& r) {
    r.Read("version", &rc.Version)
        .Read("provider", &rc.Provider)
        .Read("planHash", &rc.PlanHash)
        .Read("package", &rc.Package)
        .Read("editId", &rc.EditID)
        .Read("status", &rc.Status)
        .Read("error", &rc.Error);
    readRecords(r, "effects", "sync.receiptEffect", &rc.Effects, readReceiptEffect);
  });
  if (err) return err;
  return rc;
}

}  // namespace vantor::cli::sync
