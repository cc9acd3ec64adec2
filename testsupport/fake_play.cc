#include "testsupport/fake_play.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "internal/apischema/index.h"
#include "internal/corvane/transport.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/timex/proto_duration.h"
#include "internal/timex/time.h"
#include "internal/urlx/url.h"
#include "testsupport/fake_backend.h"

namespace vantor::testsupport {

std::string PNGTagged(std::string_view tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tag); }

using Answer = FakeGoogle::Answer;
using Request = FakeGoogle::Request;
using jsonx::Value;

namespace {

constexpr std::string_view kAPIPrefix = "/androidpublisher/v3/";
constexpr std::string_view kUploadPrefix = "/upload/androidpublisher/v3/";
constexpr std::string_view kResumablePrefix = "/resumable/upload/androidpublisher/v3/";
constexpr std::string_view kImagesPath = "/_fake/images/";
constexpr std::string_view kControlPrefix = "/_fake/";
constexpr std::string_view kChunkPrefix = "/_fake/upload/";
constexpr int64_t kEditLifetimeSeconds = 3600;

constexpr std::string_view kStandardTracks[] = {"production", "beta", "alpha", "internal"};
constexpr std::string_view kImageTypes[] = {
    "phoneScreenshots",   "sevenInchScreenshots",
    "tenInchScreenshots", "tvScreenshots",
    "wearScreenshots",    "icon",
    "featureGraphic",     "tvBanner",
    "promoGraphic",
};
constexpr std::string_view kEditStatuses[] = {"open", "committed", "deleted"};

Answer ok(const Value& v) { return FakeGoogle::JSON(jsonx::Marshal(v)); }
Answer noContent() { return FakeGoogle::Empty(204); }
Answer notFound(const std::string& message) { return FakeGoogle::GoogleError(404, message); }
Answer badRequest(const std::string& message) { return FakeGoogle::GoogleError(400, message); }

// The answer of a batch get: {"<member>": [the stored resources the keys name, in the order
// named]}, or missing(key) for the first key that names none.
template <class Key, class Missing>
Answer batchGetAnswer(const std::map<Key, Value>& stored, const std::vector<Key>& keys, std::string_view member,
                      const Missing& missing) {
  Value found = Value::EmptyArray();
  for (const Key& key : keys) {
    auto it = stored.find(key);
    if (it == stored.end()) return missing(key);
    found.Append(it->second);
  }
  return ok(Value::EmptyObject().AppendMember(std::string(member), std::move(found)));
}

template <size_t N>
bool oneOf(std::string_view s, const std::string_view (&list)[N]) {
  for (std::string_view e : list) {
    if (e == s) return true;
  }
  return false;
}

std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// A value without the members that hold nothing (null, "", [], {}), at every depth, as
// Google leaves them out of its answers.
Value pruned(Value v) {
  if (v.is_array()) {
    for (Value& e : v.items()) e = pruned(std::move(e));
    return v;
  }
  if (!v.is_object()) return v;
  Value out = Value::EmptyObject();
  for (jsonx::Member& m : v.members()) {
    Value x = pruned(std::move(m.value));
    const bool empty =
        x.is_null() || (x.is_string() && x.string_value().empty()) || ((x.is_array() || x.is_object()) && x.empty());
    if (!empty) out.AppendMember(std::move(m.key), std::move(x));
  }
  return out;
}

// ---- Request bodies checked against the API's schema types ----

using Types = std::map<std::string, Value, std::less<>>;

// The androidpublisher schema types of the embedded index, read once.
const Types& publisherTypes() {
  static const Types types = [] {
    Types out;
    auto index = apischema::Load();
    if (!index.ok()) return out;
    for (const apischema::Type& t : (*index)->Types) {
      if (t.API != "androidpublisher") continue;
      if (auto def = jsonx::Parse(jsonx::Marshal(t.Definition)); def.ok()) out.emplace(t.Name, std::move(*def));
    }
    return out;
  }();
  return types;
}

// "version_codes" -> "versionCodes": Google takes either spelling of a member.
std::string lowerCamel(std::string_view key) {
  std::string out;
  bool upper = false;
  for (char ch : key) {
    if (ch == '_') {
      upper = true;
      continue;
    }
    out += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    upper = false;
  }
  return out;
}

std::string memberPath(const std::string& at, std::string_view key) {
  return at.empty() ? std::string(key) : at + "." + std::string(key);
}

// Checks v against a schema (a type's definition or a property) and rewrites member names to
// their declared spelling; returns Google's refusal, or "" when v is acceptable.
std::string conform(Value& v, const Value& schema, const std::string& at, int depth) {
  if (v.is_null() || depth > 64) return "";
  if (const Value* ref = schema.Find("$ref")) {
    auto it = publisherTypes().find(ref->string_value());
    return it == publisherTypes().end() ? "" : conform(v, it->second, at, depth + 1);
  }
  const std::string& type = schema.Get("type").string_value();
  auto invalid = [&] { return "Invalid value at '" + at + "' (" + type + "), " + jsonx::Marshal(v); };
  if (type == "object") {
    if (!v.is_object()) return invalid();
    const Value& properties = schema.Get("properties");
    const Value* additional = schema.Find("additionalProperties");
    for (jsonx::Member& m : v.members()) {
      const Value* property = properties.Find(m.key);
      if (!property) {
        std::string camel = lowerCamel(m.key);
        if ((property = properties.Find(camel))) m.key = std::move(camel);
      }
      if (!property) property = additional;
      if (!property) {
        return "Invalid JSON payload received. Unknown name " + jsonx::Quote(m.key) +
               (at.empty() ? "" : " at '" + at + "'") + ": Cannot find field.";
      }
      if (std::string why = conform(m.value, *property, memberPath(at, m.key), depth + 1); !why.empty()) return why;
    }
    return "";
  }
  if (type == "array") {
    if (!v.is_array()) return invalid();
    for (size_t i = 0; i < v.size(); ++i) {
      std::string why = conform(v.items()[i], schema.Get("items"), at + "[" + std::to_string(i) + "]", depth + 1);
      if (!why.empty()) return why;
    }
    return "";
  }
  // Proto JSON takes numbers also as strings, and 64-bit integers also as numbers.
  if (type == "string")
    return v.is_string() || (v.is_number() && !schema.Get("format").string_value().empty()) ? "" : invalid();
  if (type == "integer" || type == "number") return v.is_number() || v.is_string() ? "" : invalid();
  if (type == "boolean") return v.is_bool() ? "" : invalid();
  return "";
}

// The value made to conform to the named type, or Google's refusal.
std::string conformTo(Value& v, std::string_view type) {
  auto it = publisherTypes().find(type);
  if (it == publisherTypes().end()) return "";
  return conform(v, it->second, "", 0);
}

// The request body as an object of the type (empty members kept: a patch clears with them),
// or the 400 answer refusing it.
std::optional<Answer> readBody(const Request& r, std::string_view type, Value* out) {
  if (textx::TrimSpace(r.Body).empty()) {
    *out = Value::EmptyObject();
    return std::nullopt;
  }
  auto v = jsonx::Parse(r.Body);
  if (!v.ok()) return badRequest("Invalid JSON payload received. " + v.error().Message());
  if (!v->is_object()) return badRequest("Invalid JSON payload received. Expected an object.");
  if (std::string why = conformTo(*v, type); !why.empty()) return badRequest(why);
  *out = std::move(*v);
  return std::nullopt;
}

// A resource whose key member (the track name, the language) comes from the path: that member
// first, then the body's other members, pruned.
Value keyed(std::string_view key, const std::string& name, const Value& body) {
  Value out = Value::EmptyObject().AppendMember(std::string(key), name);
  for (const jsonx::Member& m : body.members()) {
    if (m.key != key) out.AppendMember(m.key, m.value);
  }
  return pruned(std::move(out));
}

// base with the given members of patch replaced (a member given empty clears it).
Value merged(Value base, const Value& patch, std::string_view key) {
  for (const jsonx::Member& m : patch.members()) {
    if (m.key != key) base.Set(m.key, m.value);
  }
  return pruned(std::move(base));
}

// A whole number given as a JSON number or as its decimal text (the API's int64 form).
std::optional<int64_t> wholeNumber(const Value& v) {
  if (v.is_number()) return v.Int64();
  int64_t n = 0;
  const std::string& s = v.string_value();
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// ---- State ----

// The app members of side files, internal sharing, generated and system APKs and recovery
// actions, in the state's order; the ones named in kSideLists are lists, the others objects.
constexpr std::string_view kSideMembers[] = {"deobfuscationFiles", "expansionFiles", "internalSharing", "generatedApks",
                                             "downloads",          "systemApks",     "appRecoveries"};
constexpr std::string_view kSideLists[] = {"internalSharing", "appRecoveries"};

struct App {
  std::map<std::string, Value> testers;                                     // track -> Testers
  std::map<std::string, Value> country_availability;                        // track -> TrackCountryAvailability
  std::map<std::string, Value> tracks;                                      // name -> Track
  std::map<std::string, Value> listings;                                    // language -> Listing
  std::map<std::string, std::map<std::string, std::vector<Value>>> images;  // language -> type -> Images
  Value details = Value::EmptyObject();
  std::vector<Value> bundles;  // Bundle resources, in upload order
  std::vector<Value> apks;     // Apk resources, in upload order
  // Side files, internal sharing, generated and system APKs and recovery actions, by the
  // state's member names (fake_play.h).
  Value side = Value::EmptyObject();

  App() {
    for (std::string_view t : kStandardTracks)
      tracks.emplace(std::string(t), Value::EmptyObject().AppendMember("track", t));
  }
};

struct EditRecord {
  std::string id;
  std::string package;
  int64_t expiry = 0;
  std::string status = "open";
  App app;
};

struct ImageBytes {
  std::string content_type;
  std::string data;
};

Value editResource(const EditRecord& e) {
  return Value::EmptyObject().AppendMember("id", e.id).AppendMember("expiryTimeSeconds", std::to_string(e.expiry));
}

template <class Map>
Value valuesOf(const Map& map) {
  Value out = Value::EmptyArray();
  for (const auto& [name, v] : map) out.Append(v);
  return out;
}

Value appJSON(const App& app) {
  Value images = Value::EmptyObject();
  for (const auto& [language, types] : app.images) {
    Value by_type = Value::EmptyObject();
    for (const auto& [type, list] : types) by_type.AppendMember(type, jsonx::ArrayOf(list));
    images.AppendMember(language, std::move(by_type));
  }
  Value out = Value::EmptyObject()
                  .AppendMember("tracks", valuesOf(app.tracks))
                  .AppendMember("listings", valuesOf(app.listings))
                  .AppendMember("images", std::move(images))
                  .AppendMember("details", app.details);
  if (!app.bundles.empty()) out.AppendMember("bundles", jsonx::ArrayOf(app.bundles));
  if (!app.apks.empty()) out.AppendMember("apks", jsonx::ArrayOf(app.apks));
  for (std::string_view member : kSideMembers) {
    if (const Value* v = app.side.Find(member); v && !v->empty()) out.AppendMember(std::string(member), *v);
  }
  return out;
}

// The lifecycle state of a release as the release summaries give it.
std::string lifecycleState(const std::string& status) {
  if (status == "draft") return "RELEASE_LIFECYCLE_STATE_DRAFT";
  if (status == "completed" || status == "inProgress" || status == "halted") return "RELEASE_LIFECYCLE_STATE_PUBLISHED";
  return "RELEASE_LIFECYCLE_STATE_UNSPECIFIED";
}

// The purchases side of one package: purchases by token, voided purchases, orders and
// external transactions. Like the catalogue it lives outside apps and edits.
struct PurchaseBook {
  std::map<std::string, Value> products;       // purchase token -> ProductPurchase (with its productId)
  std::map<std::string, Value> subscriptions;  // purchase token -> SubscriptionPurchaseV2
  std::vector<Value> voided;                   // VoidedPurchase, in list order
  std::map<std::string, Value> orders;         // order id -> Order
  std::map<std::string, Value> transactions;   // external transaction id -> ExternalTransaction
};

}  // namespace

struct FakePlay::Model {
  std::mutex mu;
  std::shared_ptr<timex::Clock> clock;
  std::string image_url_base;
  std::map<std::string, App> apps;
  std::map<std::string, EditRecord> edits;
  std::vector<std::string> edit_order;
  std::map<std::string, ImageBytes> image_bytes;  // image id -> what was uploaded
  // The monetization catalogue, which lives outside apps and edits: package -> product id ->
  // Subscription.
  std::map<std::string, std::map<std::string, Value>> subscriptions;
  // The rest of the catalogue but base plans (which live in their subscription): kind ->
  // package -> the ids naming a resource (parents first) -> resource.
  std::map<std::string, std::map<std::string, std::map<std::vector<std::string>, Value>>> catalogue;
  std::map<std::string, PurchaseBook> purchases;  // package -> its purchases
  // Reviews and data safety declarations, which also live outside edits: package -> the
  // reviews in their order, and package -> the last declaration sent.
  std::map<std::string, std::vector<Value>> reviews;
  std::map<std::string, Value> data_safety;
  // The users of developer accounts, which live outside apps: developer id -> users in their
  // order.
  std::map<std::string, std::vector<Value>> users;
  uint64_t edit_counter = 0;
  uint64_t image_counter = 0;

  int64_t now() const { return clock->Now().Unix(); }

  EditRecord& addEdit(EditRecord e) {
    std::string id = e.id;
    edit_order.push_back(id);
    return edits.insert_or_assign(id, std::move(e)).first->second;
  }

  std::string newEditId() {
    std::string id;
    do {
      id = "edit-" + std::to_string(++edit_counter);
    } while (edits.count(id) != 0);
    return id;
  }

  // An Image resource for the bytes, which GET /_fake/images/<id> serves.
  Value storeImage(std::string data, std::string content_type) {
    std::string id = "image-" + std::to_string(++image_counter);
    Value image = Value::EmptyObject()
                      .AppendMember("id", id)
                      .AppendMember("url", image_url_base + id)
                      .AppendMember("sha1", hashx::Sum1Hex(data))
                      .AppendMember("sha256", hashx::Sum256Hex(data));
    image_bytes[id] = ImageBytes{std::move(content_type), std::move(data)};
    return image;
  }

  errs::Result<App> readApp(const Value& v);
  errs::Error seed(std::string_view text);
  Value state() const;
};

namespace {

// ---- Routes ----

// One request matched to an operation: its decoded path parameters and the app it works on
// (an edit's working copy, or the committed app), resolved under the model's lock.
struct Call {
  const Request& r;
  FakePlay::Model& m;
  std::map<std::string, std::string, std::less<>> params;
  EditRecord* edit = nullptr;
  App* app = nullptr;

  const std::string& param(std::string_view name) const { return params.find(name)->second; }
};

using Handler = Answer (*)(Call&);

// An operation: method, path pattern below /androidpublisher/v3/ ("{name}" is a parameter,
// "{name}:verb" one followed by a custom verb) and handler. Upload operations are also served
// below /upload/androidpublisher/v3/.
struct Op {
  std::string_view method;
  std::string_view pattern;
  Handler handler;
  bool upload = false;
};

// ---- edits ----

Answer insertEdit(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "AppEdit", &body)) return *refused;
  EditRecord e;
  e.id = c.m.newEditId();
  e.package = c.param("packageName");
  e.expiry = c.m.now() + kEditLifetimeSeconds;
  e.app = *c.app;
  return ok(editResource(c.m.addEdit(std::move(e))));
}

Answer getEdit(Call& c) { return ok(editResource(*c.edit)); }

Answer deleteEdit(Call& c) {
  c.edit->status = "deleted";
  return noContent();
}

Answer commitEdit(Call& c) {
  const std::string value = c.r.Query.Get("changesNotSentForReview");
  if (c.r.Query.Has("changesNotSentForReview") && value != "true" && value != "false") {
    return badRequest("Invalid value at 'changes_not_sent_for_review' (TYPE_BOOL), " + jsonx::Quote(value));
  }
  c.m.apps[c.edit->package] = c.edit->app;
  c.edit->status = "committed";
  return ok(editResource(*c.edit));
}

constexpr Op kEditOps[] = {
    {"POST", "applications/{packageName}/edits", insertEdit},
    {"GET", "applications/{packageName}/edits/{editId}", getEdit},
    {"DELETE", "applications/{packageName}/edits/{editId}", deleteEdit},
    {"POST", "applications/{packageName}/edits/{editId}:validate", getEdit},
    {"POST", "applications/{packageName}/edits/{editId}:commit", commitEdit},
};

// ---- tracks and listings ----

// A map of named resources of an app: the member that holds the name, the path parameter that
// gives it, the API type of the bodies, the list answer's kind and member, the message prefix
// of a missing one, and whether writing a missing one creates it.
struct Named {
  std::map<std::string, Value> App::*items;
  std::string_view key;
  std::string_view param;
  std::string_view type;
  std::string_view kind;
  std::string_view list_member;
  std::string_view missing;
  bool write_creates;
};

constexpr Named kTracks{&App::tracks,        "track", "track", "Track", "androidpublisher#tracksListResponse", "tracks",
                        "Track not found: ", false};
constexpr Named kListings{&App::listings,
                          "language",
                          "language",
                          "Listing",
                          "androidpublisher#listingsListResponse",
                          "listings",
                          "Listing not found for language ",
                          true};

Answer missing(const Named& n, const std::string& name) { return notFound(std::string(n.missing) + name + "."); }

template <const Named& N>
Answer listNamed(Call& c) {
  return ok(pruned(Value::EmptyObject()
                       .AppendMember(std::string("kind"), N.kind)
                       .AppendMember(std::string(N.list_member), valuesOf(c.app->*N.items))));
}

template <const Named& N>
Answer getNamed(Call& c) {
  const std::string& name = c.param(N.param);
  auto it = (c.app->*N.items).find(name);
  return it == (c.app->*N.items).end() ? missing(N, name) : ok(it->second);
}

// Update replaces the resource with the body; patch replaces the members the body gives (an
// empty one clears its member).
template <const Named& N, bool kPatch>
Answer writeNamed(Call& c) {
  const std::string& name = c.param(N.param);
  auto& items = c.app->*N.items;
  if (!N.write_creates && items.count(name) == 0) return missing(N, name);
  Value body;
  if (auto refused = readBody(c.r, N.type, &body)) return *refused;
  Value& stored = items[name];
  stored = kPatch && !stored.is_null() ? merged(stored, body, N.key) : keyed(N.key, name, body);
  return ok(stored);
}

Answer createTrack(Call& c) {
  Value config;
  if (auto refused = readBody(c.r, "TrackConfig", &config)) return *refused;
  const std::string name = config.Get("track").string_value();
  if (name.empty()) return badRequest("Track name must be set.");
  if (c.app->tracks.count(name) != 0) return FakeGoogle::GoogleError(409, "Track " + name + " already exists.");
  Value track = Value::EmptyObject().AppendMember("track", name);
  c.app->tracks[name] = track;
  return ok(track);
}

// The committed track's releases as summaries, outside any edit.
Answer listReleases(Call& c) {
  auto it = c.app->tracks.find(c.param("track"));
  if (it == c.app->tracks.end()) return missing(kTracks, c.param("track"));
  Value releases = Value::EmptyArray();
  for (const Value& release : it->second.Get("releases").items()) {
    Value artifacts = Value::EmptyArray();
    for (const Value& code : release.Get("versionCodes").items()) {
      if (auto n = wholeNumber(code)) artifacts.Append(Value::EmptyObject().AppendMember("versionCode", *n));
    }
    releases.Append(
        pruned(Value::EmptyObject()
                   .AppendMember("releaseName", release.Get("name"))
                   .AppendMember("track", it->first)
                   .AppendMember("activeArtifacts", std::move(artifacts))
                   .AppendMember("releaseLifecycleState", lifecycleState(release.Get("status").string_value()))));
  }
  return ok(pruned(Value::EmptyObject().AppendMember("releases", std::move(releases))));
}

constexpr Op kTrackOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/tracks", listNamed<kTracks>},
    {"POST", "applications/{packageName}/edits/{editId}/tracks", createTrack},
    {"GET", "applications/{packageName}/edits/{editId}/tracks/{track}", getNamed<kTracks>},
    {"PUT", "applications/{packageName}/edits/{editId}/tracks/{track}", writeNamed<kTracks, false>},
    {"PATCH", "applications/{packageName}/edits/{editId}/tracks/{track}", writeNamed<kTracks, true>},
    {"GET", "applications/{packageName}/tracks/{track}/releases", listReleases},
};

Answer deleteListing(Call& c) {
  if (c.app->listings.erase(c.param("language")) == 0) return missing(kListings, c.param("language"));
  return noContent();
}

Answer deleteAllListings(Call& c) {
  c.app->listings.clear();
  return noContent();
}

constexpr Op kListingOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/listings", listNamed<kListings>},
    {"DELETE", "applications/{packageName}/edits/{editId}/listings", deleteAllListings},
    {"GET", "applications/{packageName}/edits/{editId}/listings/{language}", getNamed<kListings>},
    {"PUT", "applications/{packageName}/edits/{editId}/listings/{language}", writeNamed<kListings, false>},
    {"PATCH", "applications/{packageName}/edits/{editId}/listings/{language}", writeNamed<kListings, true>},
    {"DELETE", "applications/{packageName}/edits/{editId}/listings/{language}", deleteListing},
};

// ---- images ----

// The images of the call's language and type, or the refusal of an unknown type.
std::vector<Value>* imagesOf(Call& c, std::optional<Answer>* refused) {
  const std::string& type = c.param("imageType");
  if (!oneOf(type, kImageTypes)) {
    *refused = badRequest("Invalid value at 'image_type' (TYPE_ENUM), " + jsonx::Quote(type));
    return nullptr;
  }
  return &c.app->images[c.param("language")][type];
}

Answer listImages(Call& c) {
  std::optional<Answer> refused;
  std::vector<Value>* images = imagesOf(c, &refused);
  if (!images) return *refused;
  return ok(pruned(Value::EmptyObject().AppendMember("images", jsonx::ArrayOf(*images))));
}

Answer uploadImage(Call& c) {
  std::optional<Answer> refused;
  std::vector<Value>* images = imagesOf(c, &refused);
  if (!images) return *refused;
  const std::string upload_type = c.r.Query.Get("uploadType");
  if (upload_type == "resumable")
    return FakeGoogle::GoogleError(501, "fake play: resumable image uploads are not modelled");
  const bool multipart = upload_type == "multipart";
  const std::string& data = multipart ? c.r.Media : c.r.Body;
  if (data.empty()) return badRequest("Media is required.");
  Value image = c.m.storeImage(data, multipart ? c.r.MediaType : c.r.Header.Get("Content-Type"));
  images->push_back(image);
  return ok(Value::EmptyObject().AppendMember("image", std::move(image)));
}

Answer deleteImage(Call& c) {
  std::optional<Answer> refused;
  std::vector<Value>* images = imagesOf(c, &refused);
  if (!images) return *refused;
  for (auto it = images->begin(); it != images->end(); ++it) {
    if (it->Get("id").string_value() == c.param("imageId")) {
      images->erase(it);
      return noContent();
    }
  }
  return notFound("Image not found: " + c.param("imageId") + ".");
}

Answer deleteAllImages(Call& c) {
  std::optional<Answer> refused;
  std::vector<Value>* images = imagesOf(c, &refused);
  if (!images) return *refused;
  Value deleted = jsonx::ArrayOf(*images);
  images->clear();
  return ok(pruned(Value::EmptyObject().AppendMember("deleted", std::move(deleted))));
}

constexpr Op kImageOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/listings/{language}/{imageType}", listImages},
    {"POST", "applications/{packageName}/edits/{editId}/listings/{language}/{imageType}", uploadImage, true},
    {"DELETE", "applications/{packageName}/edits/{editId}/listings/{language}/{imageType}", deleteAllImages},
    {"DELETE", "applications/{packageName}/edits/{editId}/listings/{language}/{imageType}/{imageId}", deleteImage},
};

// ---- testers and country availability ----
//
// Both belong to a track of the edit's working copy (an unknown track answers 404). Testers
// start empty; update replaces them, patch replaces the members it gives. A track's country
// availability is {} unless seeded.

std::optional<Answer> unknownTrack(Call& c) {
  if (c.app->tracks.count(c.param("track")) != 0) return std::nullopt;
  return missing(kTracks, c.param("track"));
}

Answer getTrackMember(Call& c, std::map<std::string, Value> App::*member) {
  if (auto refused = unknownTrack(c)) return *refused;
  auto it = (c.app->*member).find(c.param("track"));
  return ok(it == (c.app->*member).end() ? Value::EmptyObject() : it->second);
}

Answer getTesters(Call& c) { return getTrackMember(c, &App::testers); }

template <bool kPatch>
Answer writeTesters(Call& c) {
  if (auto refused = unknownTrack(c)) return *refused;
  Value body;
  if (auto refused = readBody(c.r, "Testers", &body)) return *refused;
  Value& stored = c.app->testers[c.param("track")];
  stored = kPatch && !stored.is_null() ? merged(stored, body, "") : pruned(body);
  return ok(stored);
}

Answer getCountryAvailability(Call& c) { return getTrackMember(c, &App::country_availability); }

constexpr Op kTesterOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/testers/{track}", getTesters},
    {"PUT", "applications/{packageName}/edits/{editId}/testers/{track}", writeTesters<false>},
    {"PATCH", "applications/{packageName}/edits/{editId}/testers/{track}", writeTesters<true>},
    {"GET", "applications/{packageName}/edits/{editId}/countryAvailability/{track}", getCountryAvailability},
};

// The seedable members of an app kept by the block above, read from the state JSON; false
// when the member is not one of them.
bool readTrackMaps(const jsonx::Member& m, App& app, errs::Error* err) {
  std::map<std::string, Value> App::*target = nullptr;
  std::string_view type;
  if (m.key == "testers") {
    target = &App::testers, type = "Testers";
  } else if (m.key == "countryAvailability") {
    target = &App::country_availability, type = "TrackCountryAvailability";
  } else {
    return false;
  }
  if (!m.value.is_null() && !m.value.is_object()) {
    *err = errs::New("fake play: seed: " + m.key + " must be an object");
    return true;
  }
  for (const jsonx::Member& entry : m.value.members()) {
    Value item = entry.value;
    if (std::string why = conformTo(item, type); !why.empty()) {
      *err = errs::New("fake play: seed: " + why);
      return true;
    }
    (app.*target)[entry.key] = pruned(std::move(item));
  }
  return true;
}

// The state JSON of an app with the members of the block above, when they hold anything.
Value withTrackMaps(Value json, const App& app) {
  for (const auto& [key, map] :
       {std::pair{"testers", &app.testers}, std::pair{"countryAvailability", &app.country_availability}}) {
    if (!map->empty()) json.AppendMember(key, jsonx::ObjectSorted(*map));
  }
  return json;
}

// ---- details ----

Answer getDetails(Call& c) { return ok(c.app->details); }

Answer updateDetails(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "AppDetails", &body)) return *refused;
  return ok(c.app->details = pruned(std::move(body)));
}

Answer patchDetails(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "AppDetails", &body)) return *refused;
  return ok(c.app->details = merged(c.app->details, body, ""));
}

constexpr Op kDetailsOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/details", getDetails},
    {"PUT", "applications/{packageName}/edits/{editId}/details", updateDetails},
    {"PATCH", "applications/{packageName}/edits/{editId}/details", patchDetails},
};

// ---- monetization: price conversion and subscriptions ----
//
// The catalogue lives outside apps and edits, so its routes name the package {package} rather
// than {packageName}: any package is served, seeded or not.

// The members of a Subscription that an update mask may name.
constexpr std::string_view kSubscriptionMaskFields[] = {"basePlans", "listings", "restrictedPaymentCountries",
                                                        "taxAndComplianceSettings"};

// The base amount of a Money value in another currency (the fake converts at par).
Value inCurrency(const Value& price, std::string_view currency) {
  return pruned(Value::EmptyObject()
                    .AppendMember("currencyCode", currency)
                    .AppendMember("units", price.Get("units"))
                    .AppendMember("nanos", price.Get("nanos")));
}

// US, DE and AE in USD, EUR and AED, the other-regions prices, and the regions version
// " 2025/03 " (with the blanks a careless reader would keep).
Answer convertRegionPrices(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "ConvertRegionPricesRequest", &body)) return *refused;
  const Value& price = body.Get("price");
  if (textx::TrimSpace(price.Get("currencyCode").string_value()).empty()) return badRequest("Price is required.");
  Value regions = Value::EmptyObject();
  for (auto [region, currency] : {std::pair{"US", "USD"}, std::pair{"DE", "EUR"}, std::pair{"AE", "AED"}}) {
    regions.AppendMember(region,
                         Value::EmptyObject()
                             .AppendMember("regionCode", region)
                             .AppendMember("price", inCurrency(price, currency))
                             .AppendMember("taxAmount", Value::EmptyObject().AppendMember("currencyCode", currency)));
  }
  return ok(Value::EmptyObject()
                .AppendMember("convertedRegionPrices", std::move(regions))
                .AppendMember("convertedOtherRegionsPrice", Value::EmptyObject()
                                                                .AppendMember("usdPrice", inCurrency(price, "USD"))
                                                                .AppendMember("eurPrice", inCurrency(price, "EUR")))
                .AppendMember("regionVersion", Value::EmptyObject().AppendMember("version", " 2025/03 ")));
}

constexpr Op kPricingOps[] = {
    {"POST", "applications/{package}/pricing:convertRegionPrices", convertRegionPrices},
};

Answer subscriptionMissing(const std::string& id) { return notFound("Subscription not found: " + id + "."); }

// A subscription as stored: its package and product id first, then the body's other members.
Value storedSubscription(const std::string& package, const std::string& id, const Value& body) {
  Value out = Value::EmptyObject().AppendMember("packageName", package).AppendMember("productId", id);
  for (const jsonx::Member& m : body.members()) {
    if (m.key != "packageName" && m.key != "productId") out.AppendMember(m.key, m.value);
  }
  return pruned(std::move(out));
}

// Google's refusal of a body naming another package or product than the request, or "".
std::string identityMismatch(const Value& body, const std::string& package, const std::string& id) {
  const std::string& p = body.Get("packageName").string_value();
  if (!p.empty() && p != package) return "Package name in the resource (" + p + ") does not match the request.";
  const std::string& i = body.Get("productId").string_value();
  if (!i.empty() && i != id) return "Product ID in the resource (" + i + ") does not match the request.";
  return "";
}

// Whether any base plan carries regional prices, which need a regions version.
bool hasRegionalPrices(const Value& subscription) {
  for (const Value& plan : subscription.Get("basePlans").items()) {
    if (!plan.Get("regionalConfigs").empty()) return true;
  }
  return false;
}

// The members the mask names (comma-separated, each one of fields) replaced in next from the
// body, or removed when the body lacks them; Google's refusal of an empty mask or a path
// outside fields. A path may carry the entry's member as a prefix ("oneTimeProductOffer.offerTags").
std::optional<Answer> applyMask(Value& next, const Value& body, const std::string& mask,
                                std::span<const std::string_view> fields, std::string_view prefix = "") {
  if (textx::TrimSpace(mask).empty()) return badRequest("updateMask must be set.");
  for (size_t start = 0;;) {
    size_t comma = mask.find(',', start);
    std::string field = textx::TrimSpace(mask.substr(start, comma == std::string::npos ? comma : comma - start));
    if (!prefix.empty() && textx::HasPrefix(field, std::string(prefix) + ".")) field.erase(0, prefix.size() + 1);
    if (std::find(fields.begin(), fields.end(), field) == fields.end()) {
      return badRequest("Invalid update mask path: " + jsonx::Quote(field) + ".");
    }
    if (const Value* v = body.Find(field)) {
      next.Set(field, *v);
    } else {
      next.Erase(field);
    }
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

// The patch of one subscription (also one entry of a batch update): the members the mask names
// replaced from the body; with allow_missing a missing product is created whole. Returns the
// stored subscription, or sets the refusal.
const Value* patchSubscription(std::map<std::string, Value>& products, const std::string& package,
                               const std::string& id, const Value& body, const std::string& mask, bool allow_missing,
                               std::optional<Answer>* refused) {
  if (std::string why = identityMismatch(body, package, id); !why.empty()) {
    *refused = badRequest(why);
    return nullptr;
  }
  auto it = products.find(id);
  if (it == products.end()) {
    if (!allow_missing) {
      *refused = subscriptionMissing(id);
      return nullptr;
    }
    return &(products[id] = storedSubscription(package, id, body));
  }
  Value next = it->second;
  if ((*refused = applyMask(next, body, mask, kSubscriptionMaskFields))) return nullptr;
  return &(it->second = pruned(std::move(next)));
}

// How a list method pages: its page-size parameter (and that parameter's name in Google's
// refusal), its token parameter, and whether the next token goes in tokenPagination.
struct Paging {
  std::string_view size, size_field, token;
  bool token_pagination = false;
};
constexpr Paging kPageTokenPaging{"pageSize", "page_size", "pageToken"};
constexpr Paging kTokenPaging{"maxResults", "max_results", "token", true};

// One page of the items under member: as many as the size parameter asks (50 without it, at
// most 1000), from the offset that the token gives as decimal text; the next token is the
// offset of the following page, left out after the last.
Answer pageOf(const Request& r, const std::vector<const Value*>& items, std::string_view member, const Paging& p) {
  int64_t size = 50;
  if (r.Query.Has(p.size)) {
    auto n = wholeNumber(Value(r.Query.Get(p.size)));
    if (!n || *n < 0) {
      return badRequest("Invalid value at '" + std::string(p.size_field) + "' (TYPE_INT32), " + r.Query.Get(p.size));
    }
    if (*n > 0) size = std::min<int64_t>(*n, 1000);
  }
  int64_t offset = 0;
  if (std::string token = r.Query.Get(p.token); !token.empty()) {
    auto n = wholeNumber(Value(token));
    if (!n || *n < 0) return badRequest("Invalid page token.");
    offset = *n;
  }
  const int64_t count = static_cast<int64_t>(items.size());
  Value page = Value::EmptyArray();
  for (int64_t i = offset; i < count && i < offset + size; ++i) page.Append(*items[i]);
  const std::string next = offset + size < count ? std::to_string(offset + size) : "";
  Value out = Value::EmptyObject().AppendMember(std::string(member), std::move(page));
  if (p.token_pagination) {
    out.AppendMember("tokenPagination", Value::EmptyObject().AppendMember("nextPageToken", next));
  } else {
    out.AppendMember("nextPageToken", next);
  }
  return ok(pruned(std::move(out)));
}

Answer listSubscriptions(Call& c) {
  const bool archived = c.r.Query.Get("showArchived") == "true";
  std::vector<const Value*> shown;
  for (const auto& [id, sub] : c.m.subscriptions[c.param("package")]) {
    if (archived || !sub.Get("archived").bool_value()) shown.push_back(&sub);
  }
  return pageOf(c.r, shown, "subscriptions", kPageTokenPaging);
}

Answer createSubscription(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "Subscription", &body)) return *refused;
  const std::string& package = c.param("package");
  const std::string id = c.r.Query.Get("productId");
  if (id.empty()) return badRequest("Product ID must be set.");
  if (std::string why = identityMismatch(body, package, id); !why.empty()) return badRequest(why);
  if (hasRegionalPrices(body) && textx::TrimSpace(c.r.Query.Get("regionsVersion.version")).empty()) {
    return badRequest("regionsVersion.version must be set when regional prices are given.");
  }
  std::map<std::string, Value>& products = c.m.subscriptions[package];
  if (products.count(id) != 0) return FakeGoogle::GoogleError(409, "Subscription " + id + " already exists.");
  return ok(products[id] = storedSubscription(package, id, body));
}

Answer getSubscription(Call& c) {
  const std::map<std::string, Value>& products = c.m.subscriptions[c.param("package")];
  auto it = products.find(c.param("productId"));
  return it == products.end() ? subscriptionMissing(c.param("productId")) : ok(it->second);
}

Answer patchSubscriptionRoute(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "Subscription", &body)) return *refused;
  std::optional<Answer> refused;
  const Value* stored =
      patchSubscription(c.m.subscriptions[c.param("package")], c.param("package"), c.param("productId"), body,
                        c.r.Query.Get("updateMask"), c.r.Query.Get("allowMissing") == "true", &refused);
  return stored ? ok(*stored) : *refused;
}

Answer deleteSubscription(Call& c) {
  if (c.m.subscriptions[c.param("package")].erase(c.param("productId")) == 0) {
    return subscriptionMissing(c.param("productId"));
  }
  return noContent();
}

Answer batchGetSubscriptions(Call& c) {
  const std::map<std::string, Value>& products = c.m.subscriptions[c.param("package")];
  const std::vector<std::string>* ids = c.r.Query.Find("productIds");
  if (!ids || ids->empty()) return badRequest("productIds must be set.");
  return batchGetAnswer(products, *ids, "subscriptions", subscriptionMissing);
}

// All or nothing: the entries are applied to a copy that replaces the catalogue once every
// entry passed.
Answer batchUpdateSubscriptions(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "BatchUpdateSubscriptionsRequest", &body)) return *refused;
  const std::string& package = c.param("package");
  std::map<std::string, Value> products = c.m.subscriptions[package];
  Value updated = Value::EmptyArray();
  for (const Value& request : body.Get("requests").items()) {
    const Value& sub = request.Get("subscription");
    const std::string& id = sub.Get("productId").string_value();
    if (id.empty()) return badRequest("Product ID must be set in every request.");
    std::optional<Answer> refused;
    const Value* stored = patchSubscription(products, package, id, sub, request.Get("updateMask").string_value(),
                                            request.Get("allowMissing").bool_value(), &refused);
    if (!stored) return *refused;
    updated.Append(*stored);
  }
  c.m.subscriptions[package] = std::move(products);
  return ok(Value::EmptyObject().AppendMember("subscriptions", std::move(updated)));
}

constexpr Op kSubscriptionOps[] = {
    {"GET", "applications/{package}/subscriptions", listSubscriptions},
    {"POST", "applications/{package}/subscriptions", createSubscription},
    {"GET", "applications/{package}/subscriptions:batchGet", batchGetSubscriptions},
    {"POST", "applications/{package}/subscriptions:batchUpdate", batchUpdateSubscriptions},
    {"GET", "applications/{package}/subscriptions/{productId}", getSubscription},
    {"PATCH", "applications/{package}/subscriptions/{productId}", patchSubscriptionRoute},
    {"DELETE", "applications/{package}/subscriptions/{productId}", deleteSubscription},
};

// ---- monetization, part two: one-time products, their purchase options and offers,
// subscription offers, base plans and in-app products ----
//
// Base plans live in their subscription. Every other kind is kept apart: kind -> package ->
// ids -> resource, the ids being the path parameters that name the resource, its parents'
// first, so that a walk of the map gives a parent's children in id order.

using ItemIDs = std::vector<std::string>;
using Items = std::map<ItemIDs, Value>;

// A kind of catalogue resource and the names its methods use.
struct Kind {
  std::string_view member{};             // its list in the state JSON and in batch-update answers
  std::string_view list_member{};        // its list in list and batch-get answers
  std::string_view type{};               // its schema type
  std::vector<std::string_view> keys{};  // the path parameters naming one, parents first
  std::vector<std::string_view> mask{};  // the members an update mask may name (none: updates replace)
  bool token_paging = false;             // lists page with maxResults and token
  std::string_view entry{};              // the resource's member in a batch-update entry
  std::string_view batch_get_query{};    // batch-get names the resources by this query parameter
  std::string_view batch_update_type{}, batch_delete_type{}, batch_get_type{}, batch_states_type{};
};

const Kind kOneTimeProducts{
    .member = "oneTimeProducts",
    .list_member = "oneTimeProducts",
    .type = "OneTimeProduct",
    .keys = {"productId"},
    .mask = {"listings", "offerTags", "purchaseOptions", "restrictedPaymentCountries", "taxAndComplianceSettings"},
    .entry = "oneTimeProduct",
    .batch_get_query = "productIds",
    .batch_update_type = "BatchUpdateOneTimeProductsRequest",
    .batch_delete_type = "BatchDeleteOneTimeProductsRequest",
};
const Kind kOneTimeProductOffers{
    .member = "oneTimeProductOffers",
    .list_member = "oneTimeProductOffers",
    .type = "OneTimeProductOffer",
    .keys = {"productId", "purchaseOptionId", "offerId"},
    .mask = {"discountedOffer", "offerTags", "preOrderOffer", "regionalPricingAndAvailabilityConfigs"},
    .entry = "oneTimeProductOffer",
    .batch_update_type = "BatchUpdateOneTimeProductOffersRequest",
    .batch_delete_type = "BatchDeleteOneTimeProductOffersRequest",
    .batch_get_type = "BatchGetOneTimeProductOffersRequest",
    .batch_states_type = "BatchUpdateOneTimeProductOfferStatesRequest",
};
const Kind kSubscriptionOffers{
    .member = "subscriptionOffers",
    .list_member = "subscriptionOffers",
    .type = "SubscriptionOffer",
    .keys = {"productId", "basePlanId", "offerId"},
    .mask = {"offerTags", "otherRegionsConfig", "phases", "regionalConfigs", "targeting"},
    .entry = "subscriptionOffer",
    .batch_update_type = "BatchUpdateSubscriptionOffersRequest",
    .batch_get_type = "BatchGetSubscriptionOffersRequest",
    .batch_states_type = "BatchUpdateSubscriptionOfferStatesRequest",
};
const Kind kInAppProducts{
    .member = "inappproducts",
    .list_member = "inappproduct",
    .type = "InAppProduct",
    .keys = {"sku"},
    .token_paging = true,
    .entry = "inappproduct",
    .batch_get_query = "sku",
    .batch_update_type = "InappproductsBatchUpdateRequest",
    .batch_delete_type = "InappproductsBatchDeleteRequest",
};
const Kind* const kKinds[] = {&kOneTimeProducts, &kOneTimeProductOffers, &kSubscriptionOffers, &kInAppProducts};

// The state changes: the verb of the method (and of the request member "<verb><Type>Request")
// and the state it leaves.
enum Verb { kActivate, kDeactivate, kCancel };
constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
    {"activate", "ACTIVE"}, {"deactivate", "INACTIVE"}, {"cancel", "CANCELLED"}};

// "Activate" + type + "Request": the schema type of a single state change's body.
std::string stateRequestType(Verb v, std::string_view type) {
  std::string out(kVerbs[v].first);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out + std::string(type) + "Request";
}

Items& itemsOf(Call& c, const Kind& k) { return c.m.catalogue[std::string(k.member)][c.param("package")]; }

// The first n ids of the path (all of them name the resource, all but the last its parent).
ItemIDs pathIDs(const Call& c, const Kind& k, size_t n) {
  ItemIDs out;
  for (size_t i = 0; i < n; ++i) out.push_back(c.param(k.keys[i]));
  return out;
}

// The ids a record names in its key members.
ItemIDs recordIDs(const Value& record, const Kind& k) {
  ItemIDs out;
  for (std::string_view key : k.keys) out.push_back(record.Get(key).string_value());
  return out;
}

std::string joined(const ItemIDs& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : "/") + id;
  return out;
}

Answer missingItem(const Kind& k, const ItemIDs& ids) {
  return notFound(std::string(k.type) + " not found: " + joined(ids) + ".");
}

// Whether the ids fall under the parent ids; "-" stands for every parent, as in Google's paths.
bool underParent(const ItemIDs& ids, const ItemIDs& parent) {
  for (size_t i = 0; i < parent.size(); ++i) {
    if (parent[i] != "-" && parent[i] != ids[i]) return false;
  }
  return true;
}

// Google's refusal of a record naming another package or other ids than the request, or "".
std::string recordMismatch(const Kind& k, const Value& record, const std::string& package, const ItemIDs& ids) {
  const std::string& p = record.Get("packageName").string_value();
  if (!p.empty() && p != package) return "Package name in the resource (" + p + ") does not match the request.";
  for (size_t i = 0; i < k.keys.size(); ++i) {
    const std::string& id = record.Get(k.keys[i]).string_value();
    if (!id.empty() && id != ids[i] && ids[i] != "-") {
      return std::string(k.keys[i]) + " in the resource (" + id + ") does not match the request.";
    }
  }
  return "";
}

// A resource as stored: its package and ids first, then the body's other members, pruned.
Value storedItem(const Kind& k, const std::string& package, const ItemIDs& ids, const Value& body) {
  Value out = Value::EmptyObject().AppendMember("packageName", package);
  for (size_t i = 0; i < k.keys.size(); ++i) out.AppendMember(std::string(k.keys[i]), ids[i]);
  for (const jsonx::Member& m : body.members()) {
    if (!out.Has(m.key)) out.AppendMember(m.key, m.value);
  }
  return pruned(std::move(out));
}

// An update of one resource (a patch, or one entry of a batch update): the members the mask
// names replaced from the body (a kind without mask fields is replaced whole); with
// allow_missing a missing one is created. Returns the stored resource, or sets the refusal.
const Value* upsertItem(Items& items, const Kind& k, const std::string& package, const ItemIDs& ids, const Value& body,
                        const std::string& mask, bool allow_missing, std::optional<Answer>* refused) {
  if (std::string why = recordMismatch(k, body, package, ids); !why.empty()) {
    *refused = badRequest(why);
    return nullptr;
  }
  auto it = items.find(ids);
  if (it == items.end() || k.mask.empty()) {
    if (it == items.end() && !allow_missing) {
      *refused = missingItem(k, ids);
      return nullptr;
    }
    return &(items[ids] = storedItem(k, package, ids, body));
  }
  Value next = it->second;
  if ((*refused = applyMask(next, body, mask, k.mask, k.entry))) return nullptr;
  return &(it->second = pruned(std::move(next)));
}

// The one state change a batch entry carries ("activate<Type>Request" and the like), or
// Google's refusal when it carries none or several.
std::optional<Answer> stateChangeOf(const Value& entry, std::string_view type, Verb* verb, const Value** request) {
  int found = 0;
  for (Verb v : {kActivate, kDeactivate, kCancel}) {
    std::string member = stateRequestType(v, type);
    member[0] = static_cast<char>(member[0] - 'A' + 'a');
    if (const Value* r = entry.Find(member)) {
      *verb = v;
      *request = r;
      ++found;
    }
  }
  if (found != 1) return badRequest("Each request must carry exactly one state change.");
  return std::nullopt;
}

// The entry of a parent's list (base plans of a subscription, purchase options of a product)
// whose id member holds id, or null.
Value* entryOf(Value& parent, std::string_view list, std::string_view id_member, const std::string& id) {
  Value* entries = parent.Find(list);
  if (!entries || !entries->is_array()) return nullptr;
  for (Value& e : entries->items()) {
    if (e.Get(id_member).string_value() == id) return &e;
  }
  return nullptr;
}

// Whether any entry of the list carries a non-empty member (regional prices).
bool anyEntryHas(const Value& resource, std::string_view list, std::string_view member) {
  for (const Value& e : resource.Get(list).items()) {
    if (!e.Get(member).empty()) return true;
  }
  return false;
}

template <const Kind& K>
Answer listItems(Call& c) {
  const ItemIDs parent = pathIDs(c, K, K.keys.size() - 1);
  std::vector<const Value*> found;
  for (const auto& [ids, item] : itemsOf(c, K)) {
    if (underParent(ids, parent)) found.push_back(&item);
  }
  return pageOf(c.r, found, K.list_member, K.token_paging ? kTokenPaging : kPageTokenPaging);
}

template <const Kind& K>
Answer getItem(Call& c) {
  const Items& items = itemsOf(c, K);
  const ItemIDs ids = pathIDs(c, K, K.keys.size());
  auto it = items.find(ids);
  return it == items.end() ? missingItem(K, ids) : ok(it->second);
}

template <const Kind& K>
Answer deleteItem(Call& c) {
  const ItemIDs ids = pathIDs(c, K, K.keys.size());
  if (itemsOf(c, K).erase(ids) == 0) return missingItem(K, ids);
  return noContent();
}

// A patch by update mask (allowMissing=true creates); an in-app product's update replaces it.
template <const Kind& K>
Answer updateItem(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, K.type, &body)) return *refused;
  // Regional prices belong to a regions version.
  if (&K == &kOneTimeProducts && anyEntryHas(body, "purchaseOptions", "regionalPricingAndAvailabilityConfigs") &&
      textx::TrimSpace(c.r.Query.Get("regionsVersion.version")).empty()) {
    return badRequest("regionsVersion.version must be set when regional prices are given.");
  }
  std::optional<Answer> refused;
  const Value* stored = upsertItem(itemsOf(c, K), K, c.param("package"), pathIDs(c, K, K.keys.size()), body,
                                   c.r.Query.Get("updateMask"), c.r.Query.Get("allowMissing") == "true", &refused);
  return stored ? ok(*stored) : *refused;
}

// Every entry or none: the entries are applied to a copy that replaces the kind's resources
// once every entry passed.
template <const Kind& K>
Answer batchUpdateItems(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, K.batch_update_type, &body)) return *refused;
  const std::string& package = c.param("package");
  const ItemIDs parent = pathIDs(c, K, K.keys.size() - 1);
  Items items = itemsOf(c, K);
  Value updated = Value::EmptyArray();
  for (const Value& request : body.Get("requests").items()) {
    const Value& record = request.Get(K.entry);
    ItemIDs ids = recordIDs(record, K);
    if (ids.back().empty() || !underParent(ids, parent)) return badRequest("Every request must name its resource.");
    std::optional<Answer> refused;
    const Value* stored = upsertItem(items, K, package, ids, record, request.Get("updateMask").string_value(),
                                     request.Get("allowMissing").bool_value(), &refused);
    if (!stored) return *refused;
    updated.Append(*stored);
  }
  itemsOf(c, K) = std::move(items);
  return ok(Value::EmptyObject().AppendMember(std::string(K.member), std::move(updated)));
}

// By repeated query values (products) or by a list of requests naming each one (offers).
template <const Kind& K>
Answer batchGetItems(Call& c) {
  std::vector<ItemIDs> wanted;
  if (!K.batch_get_query.empty()) {
    const std::vector<std::string>* ids = c.r.Query.Find(K.batch_get_query);
    if (!ids || ids->empty()) return badRequest(std::string(K.batch_get_query) + " must be set.");
    for (const std::string& id : *ids) wanted.push_back({id});
  } else {
    Value body;
    if (auto refused = readBody(c.r, K.batch_get_type, &body)) return *refused;
    for (const Value& request : body.Get("requests").items()) wanted.push_back(recordIDs(request, K));
  }
  return batchGetAnswer(itemsOf(c, K), wanted, K.list_member, [](const ItemIDs& ids) { return missingItem(K, ids); });
}

// Removes the resources that exist; naming one that does not is no failure.
template <const Kind& K>
Answer batchDeleteItems(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, K.batch_delete_type, &body)) return *refused;
  Items& items = itemsOf(c, K);
  for (const Value& request : body.Get("requests").items()) items.erase(recordIDs(request, K));
  return ok(Value::EmptyObject());
}

template <const Kind& K, Verb V>
Answer changeItemState(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, stateRequestType(V, K.type), &body)) return *refused;
  Items& items = itemsOf(c, K);
  const ItemIDs ids = pathIDs(c, K, K.keys.size());
  auto it = items.find(ids);
  if (it == items.end()) return missingItem(K, ids);
  it->second.Set("state", Value(std::string(kVerbs[V].second)));
  return ok(it->second);
}

template <const Kind& K>
Answer batchChangeItemStates(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, K.batch_states_type, &body)) return *refused;
  Items items = itemsOf(c, K);
  Value changed = Value::EmptyArray();
  for (const Value& entry : body.Get("requests").items()) {
    Verb verb = kActivate;
    const Value* request = nullptr;
    if (auto refused = stateChangeOf(entry, K.type, &verb, &request)) return *refused;
    const ItemIDs ids = recordIDs(*request, K);
    auto it = items.find(ids);
    if (it == items.end()) return missingItem(K, ids);
    it->second.Set("state", Value(std::string(kVerbs[verb].second)));
    changed.Append(it->second);
  }
  itemsOf(c, K) = std::move(items);
  return ok(Value::EmptyObject().AppendMember(std::string(K.list_member), std::move(changed)));
}

// A subscription offer is created below an existing base plan, its id in the query.
Answer createSubscriptionOffer(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, kSubscriptionOffers.type, &body)) return *refused;
  ItemIDs ids = pathIDs(c, kSubscriptionOffers, 2);
  ids.push_back(c.r.Query.Get("offerId"));
  if (ids.back().empty()) return badRequest("Offer ID must be set.");
  const std::string& package = c.param("package");
  if (std::string why = recordMismatch(kSubscriptionOffers, body, package, ids); !why.empty()) return badRequest(why);
  auto sub = c.m.subscriptions[package].find(ids[0]);
  if (sub == c.m.subscriptions[package].end()) return subscriptionMissing(ids[0]);
  if (!entryOf(sub->second, "basePlans", "basePlanId", ids[1])) return notFound("Base plan not found: " + ids[1] + ".");
  Items& items = itemsOf(c, kSubscriptionOffers);
  if (items.count(ids) != 0) return FakeGoogle::GoogleError(409, "Offer " + ids[2] + " already exists.");
  return ok(items[ids] = storedItem(kSubscriptionOffers, package, ids, body));
}

Answer insertInAppProduct(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, kInAppProducts.type, &body)) return *refused;
  const ItemIDs ids = {body.Get("sku").string_value()};
  if (ids[0].empty()) return badRequest("SKU must be set.");
  const std::string& package = c.param("package");
  if (std::string why = recordMismatch(kInAppProducts, body, package, ids); !why.empty()) return badRequest(why);
  Items& items = itemsOf(c, kInAppProducts);
  if (items.count(ids) != 0) return FakeGoogle::GoogleError(409, "In-app product " + ids[0] + " already exists.");
  return ok(items[ids] = storedItem(kInAppProducts, package, ids, body));
}

// A patch of an in-app product replaces the members it gives.
Answer patchInAppProduct(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, kInAppProducts.type, &body)) return *refused;
  const ItemIDs ids = pathIDs(c, kInAppProducts, 1);
  if (std::string why = recordMismatch(kInAppProducts, body, c.param("package"), ids); !why.empty()) {
    return badRequest(why);
  }
  Items& items = itemsOf(c, kInAppProducts);
  auto it = items.find(ids);
  if (it == items.end()) return missingItem(kInAppProducts, ids);
  return ok(it->second = merged(it->second, body, "sku"));
}

// ---- base plans, inside their subscription ----

// The subscription and base plan the path names, or the 404.
std::optional<Answer> findBasePlan(Call& c, const std::string& plan_id, Value** sub, Value** plan) {
  auto it = c.m.subscriptions[c.param("package")].find(c.param("productId"));
  if (it == c.m.subscriptions[c.param("package")].end()) return subscriptionMissing(c.param("productId"));
  *sub = &it->second;
  *plan = entryOf(it->second, "basePlans", "basePlanId", plan_id);
  if (!*plan) return notFound("Base plan not found: " + plan_id + ".");
  return std::nullopt;
}

template <Verb V>
Answer changeBasePlanState(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, stateRequestType(V, "BasePlan"), &body)) return *refused;
  Value *sub = nullptr, *plan = nullptr;
  if (auto missing = findBasePlan(c, c.param("basePlanId"), &sub, &plan)) return *missing;
  plan->Set("state", Value(std::string(kVerbs[V].second)));
  return ok(*sub);
}

Answer deleteBasePlan(Call& c) {
  Value *sub = nullptr, *plan = nullptr;
  if (auto missing = findBasePlan(c, c.param("basePlanId"), &sub, &plan)) return *missing;
  Value::Array kept;
  for (Value& p : sub->Find("basePlans")->items()) {
    if (&p != plan) kept.push_back(std::move(p));
  }
  sub->Set("basePlans", Value(std::move(kept)));
  *sub = pruned(std::move(*sub));
  return noContent();
}

// Google migrates the subscribers; the fake only checks the request and the base plan.
Answer migrateBasePlanPrices(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "MigrateBasePlanPricesRequest", &body)) return *refused;
  Value *sub = nullptr, *plan = nullptr;
  if (auto missing = findBasePlan(c, c.param("basePlanId"), &sub, &plan)) return *missing;
  return ok(Value::EmptyObject());
}

Answer batchMigrateBasePlanPrices(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "BatchMigrateBasePlanPricesRequest", &body)) return *refused;
  Value responses = Value::EmptyArray();
  for (const Value& request : body.Get("requests").items()) {
    Value *sub = nullptr, *plan = nullptr;
    if (auto missing = findBasePlan(c, request.Get("basePlanId").string_value(), &sub, &plan)) return *missing;
    responses.Append(Value::EmptyObject());
  }
  return ok(Value::EmptyObject().AppendMember("responses", std::move(responses)));
}

Answer batchChangeBasePlanStates(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "BatchUpdateBasePlanStatesRequest", &body)) return *refused;
  auto it = c.m.subscriptions[c.param("package")].find(c.param("productId"));
  if (it == c.m.subscriptions[c.param("package")].end()) return subscriptionMissing(c.param("productId"));
  Value sub = it->second;
  Value changed = Value::EmptyArray();
  for (const Value& entry : body.Get("requests").items()) {
    Verb verb = kActivate;
    const Value* request = nullptr;
    if (auto refused = stateChangeOf(entry, "BasePlan", &verb, &request)) return *refused;
    const std::string& id = request->Get("basePlanId").string_value();
    Value* plan = entryOf(sub, "basePlans", "basePlanId", id);
    if (!plan) return notFound("Base plan not found: " + id + ".");
    plan->Set("state", Value(std::string(kVerbs[verb].second)));
    changed.Append(sub);
  }
  it->second = std::move(sub);
  return ok(Value::EmptyObject().AppendMember("subscriptions", std::move(changed)));
}

// ---- purchase options, inside their one-time product ----

// The product of a purchase-option request: the path's, or the request's own under "-".
Value* purchaseOptionProduct(Call& c, Items& products, const Value& request, std::optional<Answer>* refused) {
  std::string id = c.param("productId");
  if (id == "-") id = request.Get("productId").string_value();
  auto it = products.find({id});
  if (it == products.end()) {
    *refused = missingItem(kOneTimeProducts, {id});
    return nullptr;
  }
  return &it->second;
}

Answer batchChangePurchaseOptionStates(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "BatchUpdatePurchaseOptionStatesRequest", &body)) return *refused;
  Items products = itemsOf(c, kOneTimeProducts);
  Value changed = Value::EmptyArray();
  for (const Value& entry : body.Get("requests").items()) {
    Verb verb = kActivate;
    const Value* request = nullptr;
    if (auto refused = stateChangeOf(entry, "PurchaseOption", &verb, &request)) return *refused;
    std::optional<Answer> refused;
    Value* product = purchaseOptionProduct(c, products, *request, &refused);
    if (!product) return *refused;
    const std::string& id = request->Get("purchaseOptionId").string_value();
    Value* option = entryOf(*product, "purchaseOptions", "purchaseOptionId", id);
    if (!option) return notFound("Purchase option not found: " + id + ".");
    option->Set("state", Value(std::string(kVerbs[verb].second)));
    changed.Append(*product);
  }
  itemsOf(c, kOneTimeProducts) = std::move(products);
  return ok(Value::EmptyObject().AppendMember("oneTimeProducts", std::move(changed)));
}

// A purchase option with offers is deleted only with force, which deletes the offers too.
Answer batchDeletePurchaseOptions(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "BatchDeletePurchaseOptionsRequest", &body)) return *refused;
  Items products = itemsOf(c, kOneTimeProducts);
  Items offers = itemsOf(c, kOneTimeProductOffers);
  for (const Value& request : body.Get("requests").items()) {
    std::optional<Answer> refused;
    Value* product = purchaseOptionProduct(c, products, request, &refused);
    if (!product) return *refused;
    const std::string& product_id = product->Get("productId").string_value();
    const std::string& id = request.Get("purchaseOptionId").string_value();
    if (!entryOf(*product, "purchaseOptions", "purchaseOptionId", id)) {
      return notFound("Purchase option not found: " + id + ".");
    }
    for (auto it = offers.begin(); it != offers.end();) {
      if (!underParent(it->first, {product_id, id})) {
        ++it;
      } else if (request.Get("force").bool_value()) {
        it = offers.erase(it);
      } else {
        return badRequest("Purchase option " + id + " has offers; set force to delete them.");
      }
    }
    Value::Array kept;
    for (Value& option : product->Find("purchaseOptions")->items()) {
      if (option.Get("purchaseOptionId").string_value() != id) kept.push_back(std::move(option));
    }
    product->Set("purchaseOptions", Value(std::move(kept)));
    *product = pruned(std::move(*product));
  }
  itemsOf(c, kOneTimeProducts) = std::move(products);
  itemsOf(c, kOneTimeProductOffers) = std::move(offers);
  return ok(Value::EmptyObject());
}

constexpr Op kCatalogueOps[] = {
    {"GET", "applications/{package}/oneTimeProducts", listItems<kOneTimeProducts>},
    {"GET", "applications/{package}/oneTimeProducts:batchGet", batchGetItems<kOneTimeProducts>},
    {"POST", "applications/{package}/oneTimeProducts:batchUpdate", batchUpdateItems<kOneTimeProducts>},
    {"POST", "applications/{package}/oneTimeProducts:batchDelete", batchDeleteItems<kOneTimeProducts>},
    {"GET", "applications/{package}/oneTimeProducts/{productId}", getItem<kOneTimeProducts>},
    // The discovery document spells this one path in lower case.
    {"PATCH", "applications/{package}/onetimeproducts/{productId}", updateItem<kOneTimeProducts>},
    {"DELETE", "applications/{package}/oneTimeProducts/{productId}", deleteItem<kOneTimeProducts>},
    {"POST", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions:batchUpdateStates",
     batchChangePurchaseOptionStates},
    {"POST", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions:batchDelete",
     batchDeletePurchaseOptions},
    {"GET", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers",
     listItems<kOneTimeProductOffers>},
    {"POST", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers:batchGet",
     batchGetItems<kOneTimeProductOffers>},
    {"POST", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers:batchUpdate",
     batchUpdateItems<kOneTimeProductOffers>},
    {"POST",
     "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers:batchUpdateStates",
     batchChangeItemStates<kOneTimeProductOffers>},
    {"POST", "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers:batchDelete",
     batchDeleteItems<kOneTimeProductOffers>},
    {"POST",
     "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers/{offerId}:activate",
     changeItemState<kOneTimeProductOffers, kActivate>},
    {"POST",
     "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers/"
     "{offerId}:deactivate",
     changeItemState<kOneTimeProductOffers, kDeactivate>},
    {"POST",
     "applications/{package}/oneTimeProducts/{productId}/purchaseOptions/{purchaseOptionId}/offers/{offerId}:cancel",
     changeItemState<kOneTimeProductOffers, kCancel>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}:activate",
     changeBasePlanState<kActivate>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}:deactivate",
     changeBasePlanState<kDeactivate>},
    {"DELETE", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}", deleteBasePlan},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}:migratePrices",
     migrateBasePlanPrices},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans:batchUpdateStates", batchChangeBasePlanStates},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans:batchMigratePrices",
     batchMigrateBasePlanPrices},
    {"GET", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers",
     listItems<kSubscriptionOffers>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers", createSubscriptionOffer},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers:batchGet",
     batchGetItems<kSubscriptionOffers>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers:batchUpdate",
     batchUpdateItems<kSubscriptionOffers>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers:batchUpdateStates",
     batchChangeItemStates<kSubscriptionOffers>},
    {"GET", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers/{offerId}",
     getItem<kSubscriptionOffers>},
    {"PATCH", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers/{offerId}",
     updateItem<kSubscriptionOffers>},
    {"DELETE", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers/{offerId}",
     deleteItem<kSubscriptionOffers>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers/{offerId}:activate",
     changeItemState<kSubscriptionOffers, kActivate>},
    {"POST", "applications/{package}/subscriptions/{productId}/basePlans/{basePlanId}/offers/{offerId}:deactivate",
     changeItemState<kSubscriptionOffers, kDeactivate>},
    {"GET", "applications/{package}/inappproducts", listItems<kInAppProducts>},
    {"POST", "applications/{package}/inappproducts", insertInAppProduct},
    {"GET", "applications/{package}/inappproducts:batchGet", batchGetItems<kInAppProducts>},
    {"POST", "applications/{package}/inappproducts:batchUpdate", batchUpdateItems<kInAppProducts>},
    {"POST", "applications/{package}/inappproducts:batchDelete", batchDeleteItems<kInAppProducts>},
    {"GET", "applications/{package}/inappproducts/{sku}", getItem<kInAppProducts>},
    {"PUT", "applications/{package}/inappproducts/{sku}", updateItem<kInAppProducts>},
    {"PATCH", "applications/{package}/inappproducts/{sku}", patchInAppProduct},
    {"DELETE", "applications/{package}/inappproducts/{sku}", deleteItem<kInAppProducts>},
};

// The seed's "monetization": {"<package>": {"subscriptions": [Subscription...],
// "oneTimeProducts": [...], "oneTimeProductOffers": [...], "subscriptionOffers": [...],
// "inappproducts": [...]}}; each resource names its ids in its own members.
errs::Error readMonetization(const Value& v, FakePlay::Model& out) {
  auto refuse = [](const std::string& what) { return errs::New("fake play: seed: " + what); };
  if (v.is_null()) return {};
  if (!v.is_object()) return refuse("monetization must be an object");
  for (const jsonx::Member& pkg : v.members()) {
    for (const jsonx::Member& m : pkg.value.members()) {
      const Kind* kind = nullptr;
      for (const Kind* k : kKinds) {
        if (k->member == m.key) kind = k;
      }
      if (m.key != "subscriptions" && !kind) return refuse("unknown monetization member " + jsonx::Quote(m.key));
      if (!m.value.is_array()) return refuse(m.key + " must be an array");
      for (Value item : m.value.items()) {
        if (std::string why = conformTo(item, kind ? kind->type : "Subscription"); !why.empty()) return refuse(why);
        if (!kind) {
          const std::string id = item.Get("productId").string_value();
          if (id.empty()) return refuse("a subscription needs \"productId\"");
          out.subscriptions[pkg.key][id] = storedSubscription(pkg.key, id, item);
          continue;
        }
        const ItemIDs ids = recordIDs(item, *kind);
        for (size_t i = 0; i < ids.size(); ++i) {
          if (ids[i].empty()) return refuse("each of " + m.key + " needs " + jsonx::Quote(kind->keys[i]));
        }
        out.catalogue[m.key][pkg.key][ids] = storedItem(*kind, pkg.key, ids, item);
      }
    }
  }
  return {};
}

// The state's "monetization" (only packages that hold something, only kinds they hold).
Value monetizationJSON(const FakePlay::Model& m) {
  std::map<std::string, Value> packages;
  auto add = [&](const std::string& package, std::string_view member, Value list) {
    if (list.empty()) return;
    auto [it, fresh] = packages.try_emplace(package, Value::EmptyObject());
    it->second.AppendMember(std::string(member), std::move(list));
  };
  for (const auto& [package, products] : m.subscriptions) add(package, "subscriptions", valuesOf(products));
  for (const Kind* k : kKinds) {
    auto it = m.catalogue.find(std::string(k->member));
    if (it == m.catalogue.end()) continue;
    for (const auto& [package, items] : it->second) add(package, k->member, valuesOf(items));
  }
  Value out = Value::EmptyObject();
  for (auto& [package, v] : packages) out.AppendMember(package, std::move(v));
  return out;
}

// ---- bundles and APKs ----
//
// An upload gets the version code one above the highest of the app's bundles and APKs (1 for
// the first), so a test that needs version code 42 seeds a bundle with 41. A multipart upload
// records the hashes of its bytes; a resumable one is answered when its session opens, before
// any byte arrives, so its record has the version code alone.

int64_t highestVersionCode(const App& app) {
  int64_t highest = 0;
  for (const std::vector<Value>* list : {&app.bundles, &app.apks}) {
    for (const Value& v : *list) highest = std::max(highest, wholeNumber(v.Get("versionCode")).value_or(0));
  }
  return highest;
}

template <bool kBundle>
Answer uploadArtifact(Call& c) {
  const std::string upload_type = c.r.Query.Get("uploadType");
  const bool multipart = upload_type == "multipart";
  if (multipart && c.r.Media.empty()) return badRequest("Media is required.");
  Value artifact = Value::EmptyObject().AppendMember("versionCode", highestVersionCode(*c.app) + 1);
  if (multipart) {
    Value hashes = Value::EmptyObject()
                       .AppendMember("sha1", hashx::Sum1Hex(c.r.Media))
                       .AppendMember("sha256", hashx::Sum256Hex(c.r.Media));
    if (kBundle) {
      for (jsonx::Member& m : hashes.members()) artifact.AppendMember(m.key, std::move(m.value));
    } else {
      artifact.AppendMember("binary", std::move(hashes));
    }
  }
  (kBundle ? c.app->bundles : c.app->apks).push_back(artifact);
  return ok(artifact);
}

template <bool kBundle>
Answer listArtifacts(Call& c) {
  const char* member = kBundle ? "bundles" : "apks";
  return ok(pruned(
      Value::EmptyObject()
          .AppendMember("kind", kBundle ? "androidpublisher#bundlesListResponse" : "androidpublisher#apksListResponse")
          .AppendMember(member, jsonx::ArrayOf(kBundle ? c.app->bundles : c.app->apks))));
}

constexpr Op kArtifactOps[] = {
    {"GET", "applications/{packageName}/edits/{editId}/bundles", listArtifacts<true>},
    {"POST", "applications/{packageName}/edits/{editId}/bundles", uploadArtifact<true>, true},
    {"GET", "applications/{packageName}/edits/{editId}/apks", listArtifacts<false>},
    {"POST", "applications/{packageName}/edits/{editId}/apks", uploadArtifact<false>, true},
};

// ---- side files, internal sharing, generated and system APKs, app recoveries ----
//
// Kept in App::side in the form the state gives them (fake_play.h). Version codes in paths
// must be whole numbers; file types are the path's enum spellings.

// The side member of the app, created empty (a list or an object) when absent.
Value& sideMember(App& app, std::string_view member) {
  if (Value* v = app.side.Find(member)) return *v;
  app.side.Set(std::string(member), oneOf(member, kSideLists) ? Value::EmptyArray() : Value::EmptyObject());
  return *app.side.Find(member);
}

// The object kept under `key` in an object member (per version code), created when absent.
Value& keyed(App& app, std::string_view member, const std::string& key) {
  Value& map = sideMember(app, member);
  if (!map.Has(key)) map.Set(key, Value::EmptyObject());
  return *map.Find(key);
}

std::optional<Answer> badVersion(Call& c, std::string_view param) {
  if (wholeNumber(Value(c.param(param)))) return std::nullopt;
  return badRequest("Invalid value at '" + std::string(param) + "', " + jsonx::Quote(c.param(param)));
}

std::optional<Answer> badEnum(Call& c, std::string_view param, std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (c.param(param) == v) return std::nullopt;
  }
  return badRequest("Invalid value at '" + std::string(param) + "', " + jsonx::Quote(c.param(param)));
}

// The size of the uploaded media: the bytes of a multipart upload, else the declared length.
Value uploadedSize(const Request& r) {
  if (r.Query.Get("uploadType") == "multipart") return std::to_string(r.Media.size());
  std::string declared = r.Header.Get("X-Upload-Content-Length");
  return declared.empty() ? Value() : Value(declared);
}

std::string nowText(Call& c) { return c.m.clock->Now().UTC().FormatRFC3339(); }

Answer uploadDeobfuscation(Call& c) {
  if (auto bad = badVersion(c, "apkVersionCode")) return *bad;
  if (auto bad = badEnum(c, "deobfuscationFileType", {"proguard", "nativeCode"})) return *bad;
  Value file = Value::EmptyObject().AppendMember("symbolType", c.param("deobfuscationFileType"));
  keyed(*c.app, "deobfuscationFiles", c.param("apkVersionCode")).Set(c.param("deobfuscationFileType"), file);
  return ok(Value::EmptyObject().AppendMember("deobfuscationFile", std::move(file)));
}

// The expansion file of the call's APK version and type; null when there is none.
Value* expansionFile(Call& c) {
  Value* files = sideMember(*c.app, "expansionFiles").Find(c.param("apkVersionCode"));
  return files ? files->Find(c.param("expansionFileType")) : nullptr;
}

std::optional<Answer> badExpansionPath(Call& c) {
  if (auto bad = badVersion(c, "apkVersionCode")) return bad;
  return badEnum(c, "expansionFileType", {"main", "patch"});
}

Answer getExpansion(Call& c) {
  if (auto bad = badExpansionPath(c)) return *bad;
  Value* file = expansionFile(c);
  return file ? ok(*file) : notFound("Expansion file not found.");
}

template <bool kPatch>
Answer writeExpansion(Call& c) {
  if (auto bad = badExpansionPath(c)) return *bad;
  Value body;
  if (auto refused = readBody(c.r, "ExpansionFile", &body)) return *refused;
  Value file = body;
  if (Value* old = expansionFile(c); kPatch && old) {
    file = *old;
    for (const jsonx::Member& m : body.members()) file.Set(m.key, m.value);
  }
  file = pruned(std::move(file));
  keyed(*c.app, "expansionFiles", c.param("apkVersionCode")).Set(c.param("expansionFileType"), file);
  return ok(file);
}

Answer uploadExpansion(Call& c) {
  if (auto bad = badExpansionPath(c)) return *bad;
  Value file = pruned(Value::EmptyObject().AppendMember("fileSize", uploadedSize(c.r)));
  keyed(*c.app, "expansionFiles", c.param("apkVersionCode")).Set(c.param("expansionFileType"), file);
  return ok(Value::EmptyObject().AppendMember("expansionFile", std::move(file)));
}

template <bool kBundle>
Answer uploadForSharing(Call& c) {
  Value& shared = sideMember(*c.app, "internalSharing");
  Value artifact = Value::EmptyObject()
                       .AppendMember("downloadUrl", "https://internal-sharing.example/" + c.param("packageName") + "/" +
                                                        std::to_string(shared.size() + 1))
                       .AppendMember("certificateFingerprint", kBundle ? "fake:bundle" : "fake:apk");
  if (c.r.Query.Get("uploadType") == "multipart") artifact.AppendMember("sha256", hashx::Sum256Hex(c.r.Media));
  shared.Append(artifact);
  return ok(artifact);
}

// Whether `v` names the download id anywhere inside it.
bool namesDownload(const Value& v, const std::string& id) {
  if (v.is_object()) {
    for (const jsonx::Member& m : v.members()) {
      if ((m.key == "downloadId" && m.value.is_string() && m.value.string_value() == id) || namesDownload(m.value, id))
        return true;
    }
  } else if (v.is_array()) {
    for (const Value& item : v.items()) {
      if (namesDownload(item, id)) return true;
    }
  }
  return false;
}

// The bytes of a download, an APK as Play serves it: a ZIP archive holding the seeded text
// (FakeGoogle::ZipOf), one of the seeded size (FakeGoogle::GeneratedZip), or one holding
// `fallback`.
Answer downloadBody(Call& c, const std::string& key, std::string fallback) {
  if (c.r.Query.Get("alt") != "media") return badRequest("fake play: a download needs alt=media");
  const Value& seeded = sideMember(*c.app, "downloads").Get(key);
  if (seeded.is_string()) return FakeGoogle::Bytes(FakeGoogle::ZipOf(seeded.string_value()));
  if (auto size = wholeNumber(seeded); size && *size > 0) return FakeGoogle::GeneratedZip(static_cast<uint64_t>(*size));
  return FakeGoogle::Bytes(FakeGoogle::ZipOf(fallback));
}

Answer listGenerated(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  const Value& list = sideMember(*c.app, "generatedApks").Get(c.param("versionCode"));
  return ok(pruned(Value::EmptyObject().AppendMember("generatedApks", list.is_null() ? Value::EmptyArray() : list)));
}

Answer downloadGenerated(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  const std::string& id = c.param("downloadId");
  if (!namesDownload(sideMember(*c.app, "generatedApks").Get(c.param("versionCode")), id)) {
    return notFound("Download not found: " + id + ".");
  }
  return downloadBody(c, id, "generated apk " + id);
}

Value& variantsOf(Call& c) {
  Value& by_version = sideMember(*c.app, "systemApks");
  if (!by_version.Has(c.param("versionCode"))) by_version.Set(c.param("versionCode"), Value::EmptyArray());
  return *by_version.Find(c.param("versionCode"));
}

Value* findVariant(Call& c) {
  for (Value& v : variantsOf(c).items()) {
    if (std::to_string(wholeNumber(v.Get("variantId")).value_or(-1)) == c.param("variantId")) return &v;
  }
  return nullptr;
}

Answer createVariant(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  Value body;
  if (auto refused = readBody(c.r, "Variant", &body)) return *refused;
  Value& variants = variantsOf(c);
  body.Set("variantId", static_cast<int64_t>(variants.size() + 1));
  variants.Append(pruned(body));
  return ok(pruned(std::move(body)));
}

Answer listVariants(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  return ok(pruned(Value::EmptyObject().AppendMember("variants", variantsOf(c))));
}

Answer getVariant(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  Value* v = findVariant(c);
  return v ? ok(*v) : notFound("Variant not found: " + c.param("variantId") + ".");
}

Answer downloadVariant(Call& c) {
  if (auto bad = badVersion(c, "versionCode")) return *bad;
  if (!findVariant(c)) return notFound("Variant not found: " + c.param("variantId") + ".");
  const std::string key = "system/" + c.param("versionCode") + "/" + c.param("variantId");
  return downloadBody(c, key, "system apk " + c.param("versionCode") + "/" + c.param("variantId"));
}

// Whether a recovery action targets the version code: one its version list names or its range
// holds; an action without version targeting targets every version.
bool targetsVersion(const Value& action, int64_t code) {
  const Value& targeting = action.Get("targeting");
  if (const Value* list = targeting.Get("versionList").Find("versionCodes")) {
    for (const Value& v : list->items()) {
      if (wholeNumber(v) == code) return true;
    }
    return false;
  }
  if (const Value* range = targeting.Find("versionRange")) {
    const int64_t start = wholeNumber(range->Get("versionCodeStart")).value_or(0);
    const auto end = wholeNumber(range->Get("versionCodeEnd"));
    return code >= start && (!end || code <= *end);
  }
  return true;
}

Value* findRecovery(Call& c) {
  for (Value& a : sideMember(*c.app, "appRecoveries").items()) {
    if (a.Get("appRecoveryId").string_value() == c.param("appRecoveryId")) return &a;
  }
  return nullptr;
}

Answer listRecoveries(Call& c) {
  const std::string code = c.r.Query.Get("versionCode");
  const auto wanted = wholeNumber(Value(code));
  if (!code.empty() && !wanted)
    return badRequest("Invalid value at 'version_code' (TYPE_INT64), " + jsonx::Quote(code));
  Value list = Value::EmptyArray();
  for (const Value& a : sideMember(*c.app, "appRecoveries").items()) {
    if (!wanted || targetsVersion(a, *wanted)) list.Append(a);
  }
  return ok(pruned(Value::EmptyObject().AppendMember("recoveryActions", std::move(list))));
}

Answer createRecovery(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "CreateDraftAppRecoveryRequest", &body)) return *refused;
  Value& actions = sideMember(*c.app, "appRecoveries");
  Value action = pruned(Value::EmptyObject()
                            .AppendMember("appRecoveryId", std::to_string(actions.size() + 1))
                            .AppendMember("status", "RECOVERY_STATUS_DRAFT")
                            .AppendMember("targeting", body.Get("targeting"))
                            .AppendMember("createTime", nowText(c))
                            .AppendMember("lastUpdateTime", nowText(c)));
  actions.Append(action);
  return ok(action);
}

// Moves a recovery action from one of the `from` states to `to`, stamping `time_member`.
Answer changeRecovery(Call& c, std::string_view request_type, std::initializer_list<std::string_view> from,
                      std::string_view to, std::string_view time_member) {
  Value body;
  if (auto refused = readBody(c.r, request_type, &body)) return *refused;
  Value* action = findRecovery(c);
  if (!action) return notFound("App recovery action not found: " + c.param("appRecoveryId") + ".");
  const std::string status = action->Get("status").string_value();
  if (std::find(from.begin(), from.end(), status) == from.end()) {
    return badRequest("The app recovery action is " + status + ".");
  }
  action->Set("status", to);
  action->Set(std::string(time_member), nowText(c));
  action->Set("lastUpdateTime", nowText(c));
  return ok(Value::EmptyObject());
}

Answer deployRecovery(Call& c) {
  return changeRecovery(c, "DeployAppRecoveryRequest", {"RECOVERY_STATUS_DRAFT"}, "RECOVERY_STATUS_ACTIVE",
                        "deployTime");
}

Answer cancelRecovery(Call& c) {
  return changeRecovery(c, "CancelAppRecoveryRequest", {"RECOVERY_STATUS_DRAFT", "RECOVERY_STATUS_ACTIVE"},
                        "RECOVERY_STATUS_CANCELED", "cancelTime");
}

// Adds the update's targeting: allUsers as given, region codes and SDK levels joined to the
// action's lists.
Answer addRecoveryTargeting(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "AddTargetingRequest", &body)) return *refused;
  Value* action = findRecovery(c);
  if (!action) return notFound("App recovery action not found: " + c.param("appRecoveryId") + ".");
  Value targeting = action->Get("targeting").is_object() ? action->Get("targeting") : Value::EmptyObject();
  for (const jsonx::Member& m : body.Get("targetingUpdate").members()) {
    Value merged = targeting.Get(m.key).is_object() ? targeting.Get(m.key) : Value::EmptyObject();
    for (const jsonx::Member& inner : m.value.members()) {
      if (!inner.value.is_array() || !merged.Get(inner.key).is_array()) {
        merged.Set(inner.key, inner.value);
        continue;
      }
      Value& list = *merged.Find(inner.key);
      for (const Value& item : inner.value.items()) {
        if (std::find(list.items().begin(), list.items().end(), item) == list.items().end()) list.Append(item);
      }
    }
    targeting.Set(m.key, std::move(merged));
  }
  action->Set("targeting", std::move(targeting));
  action->Set("lastUpdateTime", nowText(c));
  return ok(Value::EmptyObject());
}

constexpr Op kSideOps[] = {
    {"POST",
     "applications/{packageName}/edits/{editId}/apks/{apkVersionCode}/deobfuscationFiles/{deobfuscationFileType}",
     uploadDeobfuscation, true},
    {"GET", "applications/{packageName}/edits/{editId}/apks/{apkVersionCode}/expansionFiles/{expansionFileType}",
     getExpansion},
    {"PUT", "applications/{packageName}/edits/{editId}/apks/{apkVersionCode}/expansionFiles/{expansionFileType}",
     writeExpansion<false>},
    {"PATCH", "applications/{packageName}/edits/{editId}/apks/{apkVersionCode}/expansionFiles/{expansionFileType}",
     writeExpansion<true>},
    {"POST", "applications/{packageName}/edits/{editId}/apks/{apkVersionCode}/expansionFiles/{expansionFileType}",
     uploadExpansion, true},
    {"POST", "applications/internalappsharing/{packageName}/artifacts/apk", uploadForSharing<false>, true},
    {"POST", "applications/internalappsharing/{packageName}/artifacts/bundle", uploadForSharing<true>, true},
    {"GET", "applications/{packageName}/generatedApks/{versionCode}", listGenerated},
    {"GET", "applications/{packageName}/generatedApks/{versionCode}/downloads/{downloadId}:download",
     downloadGenerated},
    {"POST", "applications/{packageName}/systemApks/{versionCode}/variants", createVariant},
    {"GET", "applications/{packageName}/systemApks/{versionCode}/variants", listVariants},
    // Before the get, whose variant id would take the verb as well.
    {"GET", "applications/{packageName}/systemApks/{versionCode}/variants/{variantId}:download", downloadVariant},
    {"GET", "applications/{packageName}/systemApks/{versionCode}/variants/{variantId}", getVariant},
    {"GET", "applications/{packageName}/appRecoveries", listRecoveries},
    {"POST", "applications/{packageName}/appRecoveries", createRecovery},
    {"POST", "applications/{packageName}/appRecoveries/{appRecoveryId}:deploy", deployRecovery},
    {"POST", "applications/{packageName}/appRecoveries/{appRecoveryId}:cancel", cancelRecovery},
    {"POST", "applications/{packageName}/appRecoveries/{appRecoveryId}:addTargeting", addRecoveryTargeting},
};

// ---- purchases, orders and external transactions ----
//
// Like the catalogue, served for any package under {package}. Purchases are found by their
// token (a legacy call also by the product or subscription id it names), orders by their id,
// external transactions by theirs; anything unknown answers 404.

PurchaseBook& bookOf(Call& c) { return c.m.purchases[c.param("package")]; }

Answer purchaseMissing(const Call& c) { return notFound("Purchase token not found: " + c.param("token") + "."); }

// The one-time purchase of the call's token (of the call's product, when the path names one).
Value* productPurchase(Call& c) {
  std::map<std::string, Value>& products = bookOf(c).products;
  auto it = products.find(c.param("token"));
  if (it == products.end()) return nullptr;
  auto product = c.params.find("productId");
  if (product != c.params.end() && it->second.Get("productId").string_value() != product->second) return nullptr;
  return &it->second;
}

Answer getProductPurchase(Call& c) {
  Value* p = productPurchase(c);
  return p ? ok(*p) : purchaseMissing(c);
}

// acknowledge (with the developer payload, when given) and consume set their state to 1.
Answer acknowledgeProductPurchase(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "ProductPurchasesAcknowledgeRequest", &body)) return *refused;
  Value* p = productPurchase(c);
  if (!p) return purchaseMissing(c);
  p->Set("acknowledgementState", Value::Int(1));
  if (const std::string& payload = body.Get("developerPayload").string_value(); !payload.empty()) {
    p->Set("developerPayload", payload);
  }
  return noContent();
}

Answer consumeProductPurchase(Call& c) {
  Value* p = productPurchase(c);
  if (!p) return purchaseMissing(c);
  p->Set("consumptionState", Value::Int(1));
  return noContent();
}

// The v2 view of a one-time purchase.
Answer getProductPurchaseV2(Call& c) {
  Value* p = productPurchase(c);
  if (!p) return purchaseMissing(c);
  constexpr std::string_view kStates[] = {"PURCHASED", "CANCELLED", "PENDING"};
  const int64_t state = p->Get("purchaseState").Int64().value_or(0);
  const int64_t quantity = p->Get("quantity").Int64().value_or(1);
  const bool acknowledged = p->Get("acknowledgementState").Int64().value_or(0) == 1;
  const bool consumed = p->Get("consumptionState").Int64().value_or(0) == 1;
  Value offer = Value::EmptyObject()
                    .AppendMember("quantity", Value::Int(quantity))
                    .AppendMember("consumptionState",
                                  consumed ? "CONSUMPTION_STATE_CONSUMED" : "CONSUMPTION_STATE_YET_TO_BE_CONSUMED");
  Value item = Value::EmptyObject()
                   .AppendMember("productId", p->Get("productId"))
                   .AppendMember("productOfferDetails", std::move(offer));
  return ok(pruned(
      Value::EmptyObject()
          .AppendMember("kind", "androidpublisher#productPurchaseV2")
          .AppendMember("orderId", p->Get("orderId"))
          .AppendMember("regionCode", p->Get("regionCode"))
          .AppendMember("purchaseStateContext",
                        Value::EmptyObject().AppendMember(
                            "purchaseState", state >= 0 && state < 3 ? kStates[state] : "PURCHASE_STATE_UNSPECIFIED"))
          .AppendMember("acknowledgementState",
                        acknowledged ? "ACKNOWLEDGEMENT_STATE_ACKNOWLEDGED" : "ACKNOWLEDGEMENT_STATE_PENDING")
          .AppendMember("productLineItem", Value::EmptyArray().Append(std::move(item)))));
}

// The subscription purchase of the call's token; a legacy call's subscription id must be the
// product of one of its line items.
Value* subscriptionPurchase(Call& c) {
  std::map<std::string, Value>& subs = bookOf(c).subscriptions;
  auto it = subs.find(c.param("token"));
  if (it == subs.end()) return nullptr;
  auto id = c.params.find("subscriptionId");
  if (id == c.params.end()) return &it->second;
  for (const Value& item : it->second.Get("lineItems").items()) {
    if (item.Get("productId").string_value() == id->second) return &it->second;
  }
  return nullptr;
}

// Every change gives the subscription a new etag, as Google's does.
void changed(Value& sub) {
  sub.Erase("etag");
  sub.Set("etag", hashx::Sum1Hex(jsonx::Marshal(sub)));
}

Answer getSubscriptionPurchaseV2(Call& c) {
  Value* s = subscriptionPurchase(c);
  return s ? ok(*s) : purchaseMissing(c);
}

Answer acknowledgeSubscriptionPurchase(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "SubscriptionPurchasesAcknowledgeRequest", &body)) return *refused;
  Value* s = subscriptionPurchase(c);
  if (!s) return purchaseMissing(c);
  s->Set("acknowledgementState", "ACKNOWLEDGEMENT_STATE_ACKNOWLEDGED");
  changed(*s);
  return noContent();
}

// The legacy cancel (no body, no answer) and the v2 one (a CancelSubscriptionPurchaseRequest,
// an empty answer).
Answer cancelSubscriptionPurchase(Call& c) {
  const bool v2 = c.params.count("subscriptionId") == 0;
  Value body;
  if (v2) {
    if (auto refused = readBody(c.r, "CancelSubscriptionPurchaseRequest", &body)) return *refused;
  }
  Value* s = subscriptionPurchase(c);
  if (!s) return purchaseMissing(c);
  s->Set("subscriptionState", "SUBSCRIPTION_STATE_CANCELED");
  changed(*s);
  return v2 ? ok(Value::EmptyObject()) : noContent();
}

Answer revokeSubscriptionPurchase(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "RevokeSubscriptionPurchaseRequest", &body)) return *refused;
  int modes = 0;
  for (const char* mode : {"fullRefund", "proratedRefund", "itemBasedRefund"}) {
    modes += body.Get("revocationContext").Find(mode) != nullptr ? 1 : 0;
  }
  if (modes != 1) return badRequest("revocationContext must set exactly one refund type.");
  Value* s = subscriptionPurchase(c);
  if (!s) return purchaseMissing(c);
  s->Set("subscriptionState", "SUBSCRIPTION_STATE_EXPIRED");
  changed(*s);
  return ok(Value::EmptyObject());
}

// The line items of a subscription purchase; empty when it has no list of them.
std::vector<Value*> lineItems(Value& sub) {
  std::vector<Value*> out;
  if (Value* items = sub.Find("lineItems"); items && items->is_array()) {
    for (Value& item : items->items()) out.push_back(&item);
  }
  return out;
}

// The expiry time of a line item moved on by d; false when it has none that parses.
bool deferItem(Value& item, timex::Duration d) {
  auto expiry = timex::ParseRFC3339(item.Get("expiryTime").string_value());
  if (!expiry.ok()) return false;
  item.Set("expiryTime", expiry->Add(d).UTC().FormatRFC3339Nano());
  return true;
}

// The legacy defer: the expected expiry must be the current one of the named subscription's
// line item, and the desired one later.
Answer deferSubscriptionPurchase(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "SubscriptionPurchasesDeferRequest", &body)) return *refused;
  Value* s = subscriptionPurchase(c);
  if (!s) return purchaseMissing(c);
  const Value& info = body.Get("deferralInfo");
  const std::optional<int64_t> expected = wholeNumber(info.Get("expectedExpiryTimeMillis"));
  const std::optional<int64_t> desired = wholeNumber(info.Get("desiredExpiryTimeMillis"));
  if (!expected || !desired) return badRequest("deferralInfo needs the expected and the desired expiry time.");
  for (Value* item : lineItems(*s)) {
    if (item->Get("productId").string_value() != c.param("subscriptionId")) continue;
    auto current = timex::ParseRFC3339(item->Get("expiryTime").string_value());
    if (!current.ok() || current->UnixMilli() != *expected) {
      return badRequest("The expected expiry time does not match the subscription's expiry time.");
    }
    if (*desired <= *expected) return badRequest("The desired expiry time must be later than the current one.");
    deferItem(*item, std::chrono::milliseconds(*desired - *expected));
  }
  changed(*s);
  return ok(Value::EmptyObject().AppendMember("newExpiryTimeMillis", std::to_string(*desired)));
}

// The v2 defer: the etag must be the subscription's latest, the duration above zero; every
// line item's expiry moves on by it (validateOnly: answered, not kept).
Answer deferSubscriptionPurchaseV2(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "DeferSubscriptionPurchaseRequest", &body)) return *refused;
  Value* s = subscriptionPurchase(c);
  if (!s) return purchaseMissing(c);
  const Value& context = body.Get("deferralContext");
  if (context.Get("etag").string_value() != s->Get("etag").string_value()) {
    return badRequest("The etag is not the subscription's latest etag.");
  }
  auto duration = timex::ParseProtoDuration(context.Get("deferDuration").string_value());
  if (!duration || !duration->Positive()) return badRequest("deferDuration must be a positive duration.");
  Value next = *s;
  Value details = Value::EmptyArray();
  const timex::Duration d = std::chrono::seconds(duration->Seconds) + std::chrono::nanoseconds(duration->Nanos);
  for (Value* item : lineItems(next)) {
    if (!deferItem(*item, d)) continue;
    details.Append(Value::EmptyObject()
                       .AppendMember("productId", item->Get("productId"))
                       .AppendMember("expiryTime", item->Get("expiryTime")));
  }
  if (!context.Get("validateOnly").bool_value()) {
    changed(next);
    *s = std::move(next);
  }
  return ok(pruned(Value::EmptyObject().AppendMember("itemExpiryTimeDetails", std::move(details))));
}

// One page of the voided purchases (maxResults, default 1000; the next page's token in
// tokenPagination), filtered by voidedTimeMillis with startTime and endTime. Entries with a
// voidedQuantity (quantity-based partial refunds) only with includeQuantityBasedPartialRefund.
Answer listVoidedPurchases(Call& c) {
  auto number = [&](const char* name, int64_t def) -> std::optional<int64_t> {
    if (!c.r.Query.Has(name)) return def;
    auto n = wholeNumber(Value(c.r.Query.Get(name)));
    return n && *n >= 0 ? n : std::nullopt;
  };
  const std::optional<int64_t> max = number("maxResults", 0), start = number("startTime", 0),
                               end = number("endTime", 0), offset = number("token", 0);
  if (!max || !start || !end || !offset) return badRequest("Invalid value in the query of " + c.r.Path + ".");
  const int64_t size = *max == 0 ? 1000 : std::min<int64_t>(*max, 1000);
  const bool quantities = c.r.Query.Get("includeQuantityBasedPartialRefund") == "true";
  Value page = Value::EmptyArray();
  int64_t index = 0;
  std::string next;
  for (const Value& v : bookOf(c).voided) {
    const int64_t at = wholeNumber(v.Get("voidedTimeMillis")).value_or(0);
    if ((*start > 0 && at < *start) || (*end > 0 && at > *end)) continue;
    if (!quantities && v.Get("voidedQuantity").Int64().value_or(0) > 0) continue;
    if (index++ < *offset) continue;
    if (static_cast<int64_t>(page.size()) == size) {
      next = std::to_string(*offset + size);
      break;
    }
    page.Append(v);
  }
  return ok(pruned(Value::EmptyObject()
                       .AppendMember("voidedPurchases", std::move(page))
                       .AppendMember("tokenPagination", Value::EmptyObject().AppendMember("nextPageToken", next))));
}

Answer orderMissing(const std::string& id) { return notFound("Order not found: " + id + "."); }

Answer getOrder(Call& c) {
  const std::map<std::string, Value>& orders = bookOf(c).orders;
  auto it = orders.find(c.param("orderId"));
  return it == orders.end() ? orderMissing(c.param("orderId")) : ok(it->second);
}

Answer batchGetOrders(Call& c) {
  const std::map<std::string, Value>& orders = bookOf(c).orders;
  const std::vector<std::string>* ids = c.r.Query.Find("orderIds");
  if (!ids || ids->empty()) return badRequest("orderIds must be set.");
  if (ids->size() > 1000) return badRequest("At most 1000 order IDs may be requested at once.");
  return batchGetAnswer(orders, *ids, "orders", orderMissing);
}

Answer refundOrder(Call& c) {
  std::map<std::string, Value>& orders = bookOf(c).orders;
  auto it = orders.find(c.param("orderId"));
  if (it == orders.end()) return orderMissing(c.param("orderId"));
  if (it->second.Get("state").string_value() == "REFUNDED") {
    return badRequest("Order " + c.param("orderId") + " is already refunded.");
  }
  it->second.Set("state", "REFUNDED");
  return noContent();
}

// A refund review is checked and answered; the order does not change until Google decides.
Answer reviewOrderRefund(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "OrdersReviewRefundRequest", &body)) return *refused;
  if (bookOf(c).orders.count(c.param("orderId")) == 0) return orderMissing(c.param("orderId"));
  if (body.Get("pendingRefundToken").string_value().empty()) return badRequest("pendingRefundToken is required.");
  constexpr std::string_view kPreferences[] = {"APPROVE", "DECLINE", "NEUTRAL"};
  if (!oneOf(body.Get("refundPreference").string_value(), kPreferences)) {
    return badRequest("refundPreference must be APPROVE, DECLINE or NEUTRAL.");
  }
  if (!body.Get("sampleContentProvided").is_bool()) return badRequest("sampleContentProvided is required.");
  return noContent();
}

Answer transactionMissing(const std::string& id) { return notFound("External transaction not found: " + id + "."); }

// A reported transaction: the package and id of the request, the creation time, the state
// TRANSACTION_REPORTED and the current amounts equal to the original ones.
Answer createTransaction(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "ExternalTransaction", &body)) return *refused;
  const std::string id = c.r.Query.Get("externalTransactionId");
  if (id.empty()) return badRequest("externalTransactionId must be set.");
  std::map<std::string, Value>& transactions = bookOf(c).transactions;
  if (transactions.count(id) != 0)
    return FakeGoogle::GoogleError(409, "External transaction " + id + " already exists.");
  body.Set("packageName", c.param("package"));
  body.Set("externalTransactionId", id);
  body.Set("createTime", c.m.clock->Now().UTC().FormatRFC3339());
  body.Set("transactionState", "TRANSACTION_REPORTED");
  body.Set("currentPreTaxAmount", body.Get("originalPreTaxAmount"));
  body.Set("currentTaxAmount", body.Get("originalTaxAmount"));
  return ok(transactions[id] = pruned(std::move(body)));
}

Answer getTransaction(Call& c) {
  const std::map<std::string, Value>& transactions = bookOf(c).transactions;
  auto it = transactions.find(c.param("id"));
  return it == transactions.end() ? transactionMissing(c.param("id")) : ok(it->second);
}

// A full refund cancels the transaction; a partial one lowers its current pre-tax amount.
Answer refundTransaction(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "RefundExternalTransactionRequest", &body)) return *refused;
  std::map<std::string, Value>& transactions = bookOf(c).transactions;
  auto it = transactions.find(c.param("id"));
  if (it == transactions.end()) return transactionMissing(c.param("id"));
  if (body.Get("refundTime").string_value().empty()) return badRequest("refundTime is required.");
  const Value* full = body.Find("fullRefund");
  const Value* partial = body.Find("partialRefund");
  if ((full == nullptr) == (partial == nullptr))
    return badRequest("Exactly one of fullRefund and partialRefund is required.");
  Value& tx = it->second;
  if (tx.Get("transactionState").string_value() == "TRANSACTION_CANCELED") {
    return badRequest("External transaction " + c.param("id") + " is already refunded.");
  }
  if (full) {
    tx.Set("transactionState", "TRANSACTION_CANCELED");
    return ok(tx);
  }
  const std::optional<int64_t> current = wholeNumber(tx.Get("currentPreTaxAmount").Get("priceMicros"));
  const std::optional<int64_t> refund = wholeNumber(partial->Get("refundPreTaxAmount").Get("priceMicros"));
  if (!current || !refund || *refund <= 0 || *refund > *current) return badRequest("Invalid refundPreTaxAmount.");
  Value amount = tx.Get("currentPreTaxAmount");
  amount.Set("priceMicros", std::to_string(*current - *refund));
  tx.Set("currentPreTaxAmount", std::move(amount));
  return ok(tx);
}

constexpr Op kPurchaseOps[] = {
    {"GET", "applications/{package}/purchases/products/{productId}/tokens/{token}", getProductPurchase},
    {"POST", "applications/{package}/purchases/products/{productId}/tokens/{token}:acknowledge",
     acknowledgeProductPurchase},
    {"POST", "applications/{package}/purchases/products/{productId}/tokens/{token}:consume", consumeProductPurchase},
    {"GET", "applications/{package}/purchases/productsv2/tokens/{token}", getProductPurchaseV2},
    {"POST", "applications/{package}/purchases/subscriptions/{subscriptionId}/tokens/{token}:acknowledge",
     acknowledgeSubscriptionPurchase},
    {"POST", "applications/{package}/purchases/subscriptions/{subscriptionId}/tokens/{token}:cancel",
     cancelSubscriptionPurchase},
    {"POST", "applications/{package}/purchases/subscriptions/{subscriptionId}/tokens/{token}:defer",
     deferSubscriptionPurchase},
    {"GET", "applications/{package}/purchases/subscriptionsv2/tokens/{token}", getSubscriptionPurchaseV2},
    {"POST", "applications/{package}/purchases/subscriptionsv2/tokens/{token}:cancel", cancelSubscriptionPurchase},
    {"POST", "applications/{package}/purchases/subscriptionsv2/tokens/{token}:defer", deferSubscriptionPurchaseV2},
    {"POST", "applications/{package}/purchases/subscriptionsv2/tokens/{token}:revoke", revokeSubscriptionPurchase},
    {"GET", "applications/{package}/purchases/voidedpurchases", listVoidedPurchases},
    {"GET", "applications/{package}/orders:batchGet", batchGetOrders},
    {"GET", "applications/{package}/orders/{orderId}", getOrder},
    {"POST", "applications/{package}/orders/{orderId}:refund", refundOrder},
    {"POST", "applications/{package}/orders/{orderId}:reviewrefund", reviewOrderRefund},
    {"POST", "applications/{package}/externalTransactions", createTransaction},
    {"GET", "applications/{package}/externalTransactions/{id}", getTransaction},
    {"POST", "applications/{package}/externalTransactions/{id}:refund", refundTransaction},
};

// The seed's "purchases": {"<package>": {"products": {"<token>": ProductPurchase},
// "subscriptions": {"<token>": SubscriptionPurchaseV2}, "voided": [VoidedPurchase...],
// "orders": [Order...], "externalTransactions": [ExternalTransaction...]}}.
errs::Error readPurchases(const Value& v, std::map<std::string, PurchaseBook>& out) {
  auto refuse = [](const std::string& what) { return errs::New("fake play: seed: " + what); };
  if (v.is_null()) return {};
  if (!v.is_object()) return refuse("purchases must be an object");
  // Each entry conformed to its type; "" when it is acceptable.
  auto conformed = [](Value item, std::string_view type, Value* stored) {
    std::string why = conformTo(item, type);
    *stored = pruned(std::move(item));
    return why;
  };
  for (const jsonx::Member& pkg : v.members()) {
    PurchaseBook& book = out[pkg.key];
    for (const jsonx::Member& m : pkg.value.members()) {
      const bool by_token = m.key == "products" || m.key == "subscriptions";
      if (by_token) {
        if (!m.value.is_object()) return refuse(m.key + " must map purchase tokens to purchases");
        const bool product = m.key == "products";
        for (const jsonx::Member& p : m.value.members()) {
          Value stored;
          if (auto why = conformed(p.value, product ? "ProductPurchase" : "SubscriptionPurchaseV2", &stored);
              !why.empty()) {
            return refuse(why);
          }
          if (product && stored.Get("productId").string_value().empty()) {
            return refuse("a product purchase needs \"productId\"");
          }
          (product ? book.products : book.subscriptions)[p.key] = std::move(stored);
        }
        continue;
      }
      const char* type = m.key == "voided" ? "VoidedPurchase" : m.key == "orders" ? "Order" : "ExternalTransaction";
      const char* key = m.key == "orders" ? "orderId" : "externalTransactionId";
      if (m.key != "voided" && m.key != "orders" && m.key != "externalTransactions") {
        return refuse("unknown purchases member " + jsonx::Quote(m.key));
      }
      if (!m.value.is_array()) return refuse(m.key + " must be an array");
      for (const Value& item : m.value.items()) {
        Value stored;
        if (auto why = conformed(item, type, &stored); !why.empty()) return refuse(why);
        if (m.key == "voided") {
          book.voided.push_back(std::move(stored));
          continue;
        }
        const std::string id = stored.Get(key).string_value();
        if (id.empty()) return refuse("an entry of " + m.key + " needs " + jsonx::Quote(key));
        (m.key == "orders" ? book.orders : book.transactions)[id] = std::move(stored);
      }
    }
  }
  return {};
}

// The state's "purchases" (only packages and members that hold something).
Value purchasesJSON(const std::map<std::string, PurchaseBook>& books) {
  Value out = Value::EmptyObject();
  for (const auto& [package, book] : books) {
    Value products = Value::EmptyObject(), subscriptions = Value::EmptyObject();
    for (const auto& [token, p] : book.products) products.AppendMember(token, p);
    for (const auto& [token, s] : book.subscriptions) subscriptions.AppendMember(token, s);
    Value json = pruned(Value::EmptyObject()
                            .AppendMember("products", std::move(products))
                            .AppendMember("subscriptions", std::move(subscriptions))
                            .AppendMember("voided", jsonx::ArrayOf(book.voided))
                            .AppendMember("orders", valuesOf(book.orders))
                            .AppendMember("externalTransactions", valuesOf(book.transactions)));
    if (!json.empty()) out.AppendMember(package, std::move(json));
  }
  return out;
}

// ---- reviews and data safety ----
//
// Both belong to the application, outside edits, and are served for any package (seeded or
// not), so their routes name the package {package}. A review list walks the package's reviews
// in their order from startIndex (default 0), maxResults (default 10) at a time; a reply
// becomes the review's developer comment.

Answer reviewMissing(const std::string& id) { return notFound("Review not found: " + id + "."); }

Value* findReview(Call& c) {
  for (Value& review : c.m.reviews[c.param("package")]) {
    if (review.Get("reviewId").string_value() == c.param("reviewId")) return &review;
  }
  return nullptr;
}

// A query parameter as a whole number of at least 0, or Google's refusal.
std::optional<Answer> countParam(const Request& r, const std::string& name, int64_t* out) {
  if (!r.Query.Has(name)) return std::nullopt;
  auto n = wholeNumber(Value(r.Query.Get(name)));
  if (!n || *n < 0) return badRequest("Invalid value at '" + name + "' (TYPE_UINT32), " + r.Query.Get(name));
  *out = *n;
  return std::nullopt;
}

Answer listReviews(Call& c) {
  const std::vector<Value>& all = c.m.reviews[c.param("package")];
  int64_t start = 0, max = 10;
  if (auto refused = countParam(c.r, "startIndex", &start)) return *refused;
  if (auto refused = countParam(c.r, "maxResults", &max)) return *refused;
  Value page = Value::EmptyArray();
  for (int64_t i = start; i < static_cast<int64_t>(all.size()) && i < start + max; ++i) page.Append(all[i]);
  Value info = Value::EmptyObject()
                   .AppendMember("totalResults", static_cast<int64_t>(all.size()))
                   .AppendMember("resultPerPage", static_cast<int64_t>(page.size()))
                   .AppendMember("startIndex", start);
  return ok(pruned(Value::EmptyObject().AppendMember("reviews", std::move(page)).AppendMember("pageInfo", info)));
}

Answer getReview(Call& c) {
  const Value* review = findReview(c);
  return review ? ok(*review) : reviewMissing(c.param("reviewId"));
}

Answer replyToReview(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "ReviewsReplyRequest", &body)) return *refused;
  Value* review = findReview(c);
  if (!review) return reviewMissing(c.param("reviewId"));
  const std::string text = body.Get("replyText").string_value();
  if (text.empty()) return badRequest("Reply text must not be empty.");
  Value edited = Value::EmptyObject().AppendMember("seconds", std::to_string(c.m.now()));
  Value comments = Value::EmptyArray();
  for (const Value& comment : review->Get("comments").items()) {
    if (!comment.Has("developerComment")) comments.Append(comment);
  }
  comments.Append(Value::EmptyObject().AppendMember(
      "developerComment", Value::EmptyObject().AppendMember("text", text).AppendMember("lastModified", edited)));
  review->Set("comments", std::move(comments));
  return ok(Value::EmptyObject().AppendMember(
      "result", Value::EmptyObject().AppendMember("replyText", text).AppendMember("lastEdited", edited)));
}

Answer updateDataSafety(Call& c) {
  Value body;
  if (auto refused = readBody(c.r, "SafetyLabelsUpdateRequest", &body)) return *refused;
  c.m.data_safety[c.param("package")] = pruned(std::move(body));
  return ok(Value::EmptyObject());
}

constexpr Op kReviewOps[] = {
    {"GET", "applications/{package}/reviews", listReviews},
    {"GET", "applications/{package}/reviews/{reviewId}", getReview},
    {"POST", "applications/{package}/reviews/{reviewId}:reply", replyToReview},
    {"POST", "applications/{package}/dataSafety", updateDataSafety},
};

// What a seed member of lists by owner holds: {"<owner>": [<type>...]}, each resource naming
// its id member ("reviews" of a "package", each a "review" of type "Review" with "reviewId").
struct OwnedLists {
  std::string_view member, owner, one, type, id;
};

// Reads such a member into out, the resources in their order.
errs::Error readOwnedLists(const Value& v, const OwnedLists& k, std::map<std::string, std::vector<Value>>& out) {
  auto refuse = [](const std::string& what) { return errs::New("fake play: seed: " + what); };
  if (!v.is_null() && !v.is_object()) return refuse(std::string(k.member) + " must be an object");
  for (const jsonx::Member& owner : v.members()) {
    if (!owner.value.is_array()) {
      return refuse("the " + std::string(k.member) + " of a " + std::string(k.owner) + " must be an array");
    }
    for (Value item : owner.value.items()) {
      if (std::string why = conformTo(item, k.type); !why.empty()) return refuse(why);
      if (item.Get(std::string(k.id)).string_value().empty()) {
        return refuse("a " + std::string(k.one) + " needs " + jsonx::Quote(k.id));
      }
      out[owner.key].push_back(pruned(std::move(item)));
    }
  }
  return {};
}

// The state's member of lists by owner, only when one of them holds anything.
void addOwnedListsJSON(const std::map<std::string, std::vector<Value>>& lists, std::string_view member, Value& state) {
  Value json = Value::EmptyObject();
  for (const auto& [owner, list] : lists) {
    if (!list.empty()) json.AppendMember(owner, jsonx::ArrayOf(list));
  }
  if (!json.empty()) state.AppendMember(std::string(member), std::move(json));
}

// The seed's "reviews": {"<package>": [Review...]} (each with its reviewId) and
// "dataSafety": {"<package>": SafetyLabelsUpdateRequest}.
errs::Error readReviews(const Value& reviews, const Value& data_safety, FakePlay::Model& out) {
  auto refuse = [](const std::string& what) { return errs::New("fake play: seed: " + what); };
  if (auto err = readOwnedLists(reviews, {"reviews", "package", "review", "Review", "reviewId"}, out.reviews)) {
    return err;
  }
  if (!data_safety.is_null() && !data_safety.is_object()) return refuse("dataSafety must be an object");
  for (const jsonx::Member& pkg : data_safety.members()) {
    Value request = pkg.value;
    if (std::string why = conformTo(request, "SafetyLabelsUpdateRequest"); !why.empty()) return refuse(why);
    out.data_safety[pkg.key] = pruned(std::move(request));
  }
  return {};
}

// The state's "reviews" and "dataSafety", each only when it holds anything.
void addReviewsJSON(const FakePlay::Model& m, Value& state) {
  addOwnedListsJSON(m.reviews, "reviews", state);
  if (!m.data_safety.empty()) state.AppendMember("dataSafety", jsonx::ObjectSorted(m.data_safety));
}

// ---- developer account users ----
//
// The users of a developer account, served for any developer id (seeded or not), in their
// order, a page at a time (pageSize, default 50, at most 1000; pageToken).

Answer listUsers(Call& c) {
  std::vector<const Value*> all;
  for (const Value& user : c.m.users[c.param("developer")]) all.push_back(&user);
  return pageOf(c.r, all, "users", kPageTokenPaging);
}

constexpr Op kUserOps[] = {
    {"GET", "developers/{developer}/users", listUsers},
};

// Every resource's table; a new resource adds its table here.
const std::vector<Op>& allOps() {
  static const std::vector<Op> ops = [] {
    std::vector<Op> out;
    out.insert(out.end(), std::begin(kTesterOps), std::end(kTesterOps));
    out.insert(out.end(), std::begin(kEditOps), std::end(kEditOps));
    out.insert(out.end(), std::begin(kTrackOps), std::end(kTrackOps));
    out.insert(out.end(), std::begin(kListingOps), std::end(kListingOps));
    out.insert(out.end(), std::begin(kImageOps), std::end(kImageOps));
    out.insert(out.end(), std::begin(kDetailsOps), std::end(kDetailsOps));
    out.insert(out.end(), std::begin(kPricingOps), std::end(kPricingOps));
    out.insert(out.end(), std::begin(kSubscriptionOps), std::end(kSubscriptionOps));
    out.insert(out.end(), std::begin(kArtifactOps), std::end(kArtifactOps));
    out.insert(out.end(), std::begin(kSideOps), std::end(kSideOps));
    out.insert(out.end(), std::begin(kCatalogueOps), std::end(kCatalogueOps));
    out.insert(out.end(), std::begin(kPurchaseOps), std::end(kPurchaseOps));
    out.insert(out.end(), std::begin(kReviewOps), std::end(kReviewOps));
    out.insert(out.end(), std::begin(kUserOps), std::end(kUserOps));
    return out;
  }();
  return ops;
}

enum class Match { kNo, kYes, kBadEscape };

// Matches the escaped path segments against the pattern, decoding each parameter on its own.
Match match(std::string_view pattern, const std::vector<std::string_view>& segments,
            std::map<std::string, std::string, std::less<>>& params) {
  const std::vector<std::string_view> parts = splitSlash(pattern);
  if (parts.size() != segments.size()) return Match::kNo;
  params.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i], segment = segments[i];
    if (part.empty() || part.front() != '{') {
      if (part != segment) return Match::kNo;
      continue;
    }
    size_t close = part.find('}');
    std::string_view verb = part.substr(close + 1);
    if (segment.size() <= verb.size() || !textx::HasSuffix(segment, verb)) return Match::kNo;
    auto decoded = urlx::PathUnescape(segment.substr(0, segment.size() - verb.size()));
    if (!decoded.ok()) return Match::kBadEscape;
    params.emplace(std::string(part.substr(1, close - 1)), std::move(*decoded));
  }
  return Match::kYes;
}

// The app the call works on: the edit's working copy for a call inside an edit, else the
// committed app; or the 404 Google gives.
std::optional<Answer> resolve(Call& c) {
  auto pkg = c.params.find("packageName");
  if (pkg == c.params.end()) return std::nullopt;
  auto app = c.m.apps.find(pkg->second);
  if (app == c.m.apps.end()) return notFound("Package not found: " + pkg->second + ".");
  c.app = &app->second;
  auto edit_id = c.params.find("editId");
  if (edit_id == c.params.end()) return std::nullopt;
  auto edit = c.m.edits.find(edit_id->second);
  if (edit == c.m.edits.end() || edit->second.package != pkg->second) {
    return notFound("Edit not found: " + edit_id->second + ".");
  }
  EditRecord& e = edit->second;
  if (e.status == "deleted") return notFound("This Edit has been deleted.");
  if (e.status == "committed") return notFound("This Edit has already been committed.");
  if (e.expiry <= c.m.now()) return notFound("This Edit has expired.");
  c.edit = &e;
  c.app = &e.app;
  return std::nullopt;
}

Answer serve(FakePlay::Model& m, const Request& r) {
  std::string_view path = r.Path;
  bool upload = false;
  if (textx::HasPrefix(path, kUploadPrefix) || textx::HasPrefix(path, kResumablePrefix)) {
    upload = true;
    path.remove_prefix(path.find(kAPIPrefix) + kAPIPrefix.size());
  } else {
    path.remove_prefix(kAPIPrefix.size());
  }
  const std::vector<std::string_view> segments = splitSlash(path);
  Call c{r, m, {}};
  for (const Op& op : allOps()) {
    if (op.method != r.Method || (upload && !op.upload)) continue;
    Match found = match(op.pattern, segments, c.params);
    if (found == Match::kNo) continue;
    if (found == Match::kBadEscape) return badRequest("Invalid path: " + r.Path);
    std::lock_guard<std::mutex> lock(m.mu);
    if (auto refused = resolve(c)) return *refused;
    return op.handler(c);
  }
  return notFound("fake play: no model for " + r.Method + " " + r.Path);
}

// ---- Seeding ----

errs::Error seedError(const std::string& what) { return errs::New("fake play: seed: " + what); }

// The member's value as an object (null when absent), or why not.
errs::Error expect(const Value& v, bool (Value::*is)() const, const std::string& what) {
  return v.is_null() || (v.*is)() ? errs::Error() : seedError(what);
}

}  // namespace

errs::Result<App> FakePlay::Model::readApp(const Value& v) {
  if (auto err = expect(v, &Value::is_object, "an app must be an object")) return err;
  App app;
  for (const jsonx::Member& m : v.members()) {
    if (errs::Error err; readTrackMaps(m, app, &err)) {
      if (err) return err;
    } else if (m.key == "tracks" || m.key == "listings") {
      const bool tracks = m.key == "tracks";
      if (auto err = expect(m.value, &Value::is_array, m.key + " must be an array")) return err;
      for (Value item : m.value.items()) {
        if (std::string why = conformTo(item, tracks ? "Track" : "Listing"); !why.empty()) return seedError(why);
        item = pruned(std::move(item));
        const std::string name = item.Get(tracks ? "track" : "language").string_value();
        if (name.empty()) return seedError(tracks ? "a track needs \"track\"" : "a listing needs \"language\"");
        (tracks ? app.tracks : app.listings)[name] = std::move(item);
      }
    } else if (m.key == "images") {
      if (auto err = expect(m.value, &Value::is_object, "images must be an object")) return err;
      for (const jsonx::Member& language : m.value.members()) {
        if (auto err = expect(language.value, &Value::is_object, "images of a language must be an object")) return err;
        for (const jsonx::Member& type : language.value.members()) {
          if (!oneOf(type.key, kImageTypes)) return seedError("unknown image type " + type.key);
          if (auto err = expect(type.value, &Value::is_array, "images of a type must be an array")) return err;
          std::vector<Value>& list = app.images[language.key][type.key];
          for (Value image : type.value.items()) {
            if (const Value* content = image.Find("content"); content && content->is_string()) {
              list.push_back(storeImage(content->string_value(), "image/png"));
              continue;
            }
            if (const Value* tag = image.Find("png"); tag && tag->is_string()) {
              list.push_back(storeImage(PNGTagged(tag->string_value()), "image/png"));
              continue;
            }
            if (std::string why = conformTo(image, "Image"); !why.empty()) return seedError(why);
            list.push_back(pruned(std::move(image)));
          }
        }
      }
    } else if (m.key == "bundles" || m.key == "apks") {
      const bool bundles = m.key == "bundles";
      if (auto err = expect(m.value, &Value::is_array, m.key + " must be an array")) return err;
      for (Value item : m.value.items()) {
        if (std::string why = conformTo(item, bundles ? "Bundle" : "Apk"); !why.empty()) return seedError(why);
        (bundles ? app.bundles : app.apks).push_back(pruned(std::move(item)));
      }
    } else if (oneOf(m.key, kSideMembers)) {
      const bool list = oneOf(m.key, kSideLists);
      if (auto err = expect(m.value, list ? &Value::is_array : &Value::is_object,
                            m.key + (list ? " must be an array" : " must be an object"))) {
        return err;
      }
      app.side.Set(m.key, m.value);
    } else if (m.key == "details") {
      Value details = m.value;
      if (std::string why = conformTo(details, "AppDetails"); !why.empty()) return seedError(why);
      app.details = pruned(std::move(details));
    } else {
      return seedError("unknown app member " + jsonx::Quote(m.key));
    }
  }
  return app;
}

errs::Error FakePlay::Model::seed(std::string_view text) {
  auto v = jsonx::Parse(text);
  if (!v.ok()) return errs::Errorf("fake play: seed: %w", v.error());
  if (!v->is_object()) return seedError("the state must be a JSON object");
  std::lock_guard<std::mutex> lock(mu);
  Model next;
  next.clock = clock;
  next.image_url_base = image_url_base;
  next.edit_counter = edit_counter;
  next.image_counter = image_counter;
  for (const jsonx::Member& m : v->members()) {
    if (m.key != "apps" && m.key != "edits" && m.key != "monetization" && m.key != "purchases" && m.key != "reviews" &&
        m.key != "dataSafety" && m.key != "users") {
      return seedError("unknown member " + jsonx::Quote(m.key));
    }
  }
  if (auto err = readMonetization(v->Get("monetization"), next)) return err;
  if (auto err = readPurchases(v->Get("purchases"), next.purchases)) return err;
  if (auto err = readReviews(v->Get("reviews"), v->Get("dataSafety"), next)) return err;
  if (auto err = readOwnedLists(v->Get("users"), {"users", "developer", "user", "User", "email"}, next.users)) {
    return err;
  }
  const Value& apps = v->Get("apps");
  if (auto err = expect(apps, &Value::is_object, "apps must be an object")) return err;
  for (const jsonx::Member& m : apps.members()) {
    auto app = next.readApp(m.value);
    if (!app.ok()) return app.error();
    next.apps[m.key] = std::move(*app);
  }
  const Value& edits = v->Get("edits");
  if (auto err = expect(edits, &Value::is_array, "edits must be an array")) return err;
  for (const Value& item : edits.items()) {
    if (auto err = expect(item, &Value::is_object, "an edit must be an object")) return err;
    EditRecord e;
    e.id = item.Get("id").string_value();
    e.package = item.Get("package").string_value();
    if (e.id.empty() || e.package.empty()) return seedError("an edit needs \"id\" and \"package\"");
    if (next.edits.count(e.id) != 0) return seedError("edit " + e.id + " is seeded twice");
    e.expiry = now() + kEditLifetimeSeconds;
    if (const Value& expiry = item.Get("expiryTimeSeconds"); !expiry.is_null()) {
      auto n = wholeNumber(expiry);
      if (!n) return seedError("expiryTimeSeconds must be whole seconds");
      e.expiry = *n;
    }
    if (const Value& status = item.Get("status"); !status.is_null()) {
      if (!oneOf(status.string_value(), kEditStatuses))
        return seedError("an edit's status is open, committed or deleted");
      e.status = status.string_value();
    }
    App& committed = next.apps[e.package];
    if (const Value& app = item.Get("app"); !app.is_null()) {
      auto working = next.readApp(app);
      if (!working.ok()) return working.error();
      e.app = std::move(*working);
    } else {
      e.app = committed;
    }
    next.addEdit(std::move(e));
  }
  // Uploaded bytes stay only for the images the new state still lists; the others go, so a
  // fake re-seeded between runs does not grow with every image ever uploaded.
  auto keepBytes = [&](const App& app) {
    for (const auto& [language, types] : app.images) {
      for (const auto& [type, list] : types) {
        for (const Value& image : list) {
          const std::string& id = image.Get("id").string_value();
          if (next.image_bytes.count(id) != 0) continue;
          // Moved: nothing below can fail, so the old state is replaced in any case.
          if (auto it = image_bytes.find(id); it != image_bytes.end())
            next.image_bytes.emplace(id, std::move(it->second));
        }
      }
    }
  };
  for (const auto& [name, app] : next.apps) keepBytes(app);
  for (const auto& [id, e] : next.edits) keepBytes(e.app);
  this->apps = std::move(next.apps);
  this->edits = std::move(next.edits);
  this->edit_order = std::move(next.edit_order);
  this->image_bytes = std::move(next.image_bytes);
  this->subscriptions = std::move(next.subscriptions);
  this->catalogue = std::move(next.catalogue);
  this->purchases = std::move(next.purchases);
  this->reviews = std::move(next.reviews);
  this->data_safety = std::move(next.data_safety);
  this->users = std::move(next.users);
  this->image_counter = next.image_counter;
  return {};
}

Value FakePlay::Model::state() const {
  Value apps_json = Value::EmptyObject();
  for (const auto& [name, app] : apps) apps_json.AppendMember(name, withTrackMaps(appJSON(app), app));
  Value edits_json = Value::EmptyArray();
  for (const std::string& id : edit_order) {
    const EditRecord& e = edits.at(id);
    edits_json.Append(Value::EmptyObject()
                          .AppendMember("id", e.id)
                          .AppendMember("package", e.package)
                          .AppendMember("expiryTimeSeconds", std::to_string(e.expiry))
                          .AppendMember("status", e.status)
                          .AppendMember("app", withTrackMaps(appJSON(e.app), e.app)));
  }
  Value out =
      Value::EmptyObject().AppendMember("apps", std::move(apps_json)).AppendMember("edits", std::move(edits_json));
  if (Value monetization = monetizationJSON(*this); !monetization.empty()) {
    out.AppendMember("monetization", std::move(monetization));
  }
  if (Value purchases = purchasesJSON(this->purchases); !purchases.empty()) {
    out.AppendMember("purchases", std::move(purchases));
  }
  addReviewsJSON(*this, out);
  addOwnedListsJSON(users, "users", out);
  return out;
}

FakePlay::FakePlay(FakeGoogle& google, std::shared_ptr<timex::Clock> clock)
    : model_(std::make_shared<Model>()), google_(google) {
  model_->clock = clock ? std::move(clock) : std::make_shared<timex::SystemClock>();
  model_->image_url_base = google.URL(kImagesPath);
  // The routes hold the model, not this object: they stay valid as long as the fake serves.
  auto handler = [model = model_](const Request& r) { return serve(*model, r); };
  for (std::string_view prefix : {kAPIPrefix, kUploadPrefix, kResumablePrefix}) {
    google.OnPrefix("", std::string(prefix)).Handle(handler);
  }
  google.OnPrefix("GET", std::string(kImagesPath)).Handle([model = model_](const Request& r) {
    std::lock_guard<std::mutex> lock(model->mu);
    auto it = model->image_bytes.find(r.Path.substr(kImagesPath.size()));
    if (it == model->image_bytes.end()) return notFound("fake play: no image at " + r.Path);
    return FakeGoogle::Bytes(it->second.data, it->second.content_type);
  });
}

FakePlay::~FakePlay() = default;

errs::Error FakePlay::Seed(std::string_view state_json) { return model_->seed(state_json); }

Value FakePlay::State() const {
  std::lock_guard<std::mutex> lock(model_->mu);
  return model_->state();
}

std::vector<FakePlay::Edit> FakePlay::Edits() const {
  std::lock_guard<std::mutex> lock(model_->mu);
  const int64_t now = model_->now();
  std::vector<Edit> out;
  for (const std::string& id : model_->edit_order) {
    const EditRecord& e = model_->edits.at(id);
    out.push_back(Edit{e.id, e.package, e.expiry, e.status == "open" && e.expiry <= now ? "expired" : e.status});
  }
  return out;
}

void FakePlay::ServeRelay(std::string team_token) {
  auto refusal = [](const FakeBackend::Answer& a) {
    Answer out = FakeGoogle::JSON(a.body, a.status);
    for (const auto& [k, v] : a.headers) out.WithHeader(k, v);
    return out;
  };
  google_.Intercept([token = std::move(team_token), refusal](Request& r) -> std::optional<Answer> {
    if (!textx::HasPrefix(r.Path, corvane::kRelayPathPrefix)) return std::nullopt;
    if (!token.empty() && r.Header.Get("Authorization") != "Bearer " + token) {
      return refusal(FakeBackend::Refusal(401, "relay_forbidden", "The Team token was not accepted."));
    }
    const std::string rest = r.Path.substr(corvane::kRelayPathPrefix.size());
    const size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    if (!corvane::IsRelayedHost(host)) {
      return refusal(FakeBackend::Refusal(400, "google_play_host_not_relayed", host + " is not relayed."));
    }
    r.Path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto decoded = urlx::PathUnescape(r.Path);
    r.DecodedPath = decoded.ok() ? *decoded : r.Path;
    return std::nullopt;
  });
}

void FakePlay::ServeControl() {
  FakeGoogle& google = google_;
  google.On("GET", "/_fake/log").Handle([&google](const Request&) {
    std::string lines;
    for (const Request& r : google.Requests()) {
      if (textx::HasPrefix(r.Path, kControlPrefix) && !textx::HasPrefix(r.Path, kChunkPrefix)) continue;
      Value headers = Value::EmptyObject();
      for (const auto& [key, values] : r.Header) headers.AppendMember(key, jsonx::ArrayOf(values));
      lines += jsonx::EncodeLine(Value::EmptyObject()
                                     .AppendMember("method", r.Method)
                                     .AppendMember("path", r.Path)
                                     .AppendMember("query", r.RawQuery)
                                     .AppendMember("headers", std::move(headers))
                                     .AppendMember("body", r.Body)
                                     .AppendMember("connection", r.Connection),
                                 false);
    }
    return FakeGoogle::Text(200, std::move(lines), "application/x-ndjson");
  });
  google.On("DELETE", "/_fake/log").Handle([&google](const Request&) {
    google.ClearRequests();
    return noContent();
  });
  google.On("GET", "/_fake/state").Handle([model = model_](const Request&) {
    std::lock_guard<std::mutex> lock(model->mu);
    return ok(model->state());
  });
  google.On("PUT", "/_fake/state").Handle([model = model_](const Request& r) {
    if (auto err = model->seed(r.Body)) return badRequest(err.Message());
    return noContent();
  });
  google.Sink("/_fake/sink");
  google.On("POST", "/_fake/answer").Handle([&google](const Request& r) {
    auto def = jsonx::Parse(r.Body);
    if (!def.ok() || !def->is_object()) return badRequest("fake play: an answer is a JSON object");
    const std::string method = def->Get("method").string_value();
    const std::string path = def->Get("path").string_value(), prefix = def->Get("prefix").string_value();
    if (path.empty() == prefix.empty()) return badRequest("fake play: an answer needs \"path\" or \"prefix\"");
    const int status = static_cast<int>(def->Get("status").Int64().value_or(200));
    Answer a = FakeGoogle::JSON("{}", status);
    if (const Value* body = def->Find("body")) {
      a.Body = body->string_value();
    } else if (status >= 400) {
      a = FakeGoogle::GoogleError(status, def->Get("message").string_value(), def->Get("reason").string_value());
    }
    a.WithDelay(std::chrono::milliseconds(def->Get("delayMs").Int64().value_or(0)));
    (path.empty() ? google.OnPrefix(method, prefix) : google.On(method, path)).Reply(std::move(a));
    return noContent();
  });
}

}  // namespace vantor::testsupport
