#include "internal/apischema/index.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/skim.h"
#include "internal/textx/format.h"

namespace vantor::apischema {
namespace {

// Upper case with full Unicode case mapping, as far as it can matter here: the indexed methods are ASCII, so
// beyond ASCII only the characters whose upper case is ASCII are mapped (U+0131 and U+017F
// to I and S). Any other byte is kept: its mapping is not ASCII and so cannot match
// indexed text either.
std::string goUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (s.substr(i, 2) == "\xC4\xB1") {
      out += 'I', ++i;
    } else if (s.substr(i, 2) == "\xC5\xBF") {
      out += 'S', ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Decoding ----

void readAPI(jsonx::ObjectReader& r, API& a) {
  r.Read("name", &a.Name)
      .Read("version", &a.Version)
      .Read("revision", &a.Revision)
      .Read("discovery_url", &a.DiscoveryURL)
      .Read("base_url", &a.BaseURL)
      .Read("service_path", &a.ServicePath);
}

void readParameter(jsonx::ObjectReader& r, Parameter& p) {
  r.Read("name", &p.Name)
      .Read("location", &p.Location)
      .Read("type", &p.Type)
      .Read("format", &p.Format)
      .Read("description", &p.Description)
      .Read("required", &p.Required)
      .Read("repeated", &p.Repeated)
      .Read("deprecated", &p.Deprecated);
}

void readEndpoint(jsonx::ObjectReader& r, Endpoint& e) {
  r.Read("api", &e.API)
      .Read("version", &e.Version)
      .Read("id", &e.ID)
      .Read("http_method", &e.HTTPMethod)
      .Read("path", &e.Path)
      .Read("description", &e.Description);
  jsonx::ReadRecordList(r, "parameters", "apischema.Parameter", &e.Parameters, readParameter);
  r.Read("parameter_order", &e.ParameterOrder)
      .Read("request_type", &e.RequestType)
      .Read("response_type", &e.ResponseType)
      .Read("scopes", &e.Scopes);
  if (const jsonx::Value* mu = r.Field("media_upload")) {
    if (mu->is_null()) {
      e.MediaUpload.reset();
    } else {
      jsonx::ObjectReader sub(*mu, r, "media_upload", "apischema.MediaUpload");
      MediaUpload m;
      sub.Read("accept", &m.Accept)
          .Read("max_size", &m.MaxSize)
          .Read("simple_path", &m.SimplePath)
          .Read("resumable_path", &m.ResumablePath);
      if (auto err = sub.Finish()) {
        r.Fail("media_upload", err);
      } else {
        e.MediaUpload = std::move(m);
      }
    }
  }
}

void readType(jsonx::ObjectReader& r, Type& t) {
  r.Read("api", &t.API).Read("name", &t.Name).ReadRaw("definition", &t.Definition);
}

// ---- Filters ----

struct normalizedFilter {
  std::string api, method, query;
};

errs::Result<normalizedFilter> normalizeFilter(const Index& idx, const Filter& filter, bool with_method) {
  normalizedFilter f;
  f.api = textx::LowerForASCIIMatch(textx::TrimSpace(filter.API));
  if (!f.api.empty()) {
    bool known = std::any_of(idx.APIs.begin(), idx.APIs.end(),
                             [&](const API& a) { return textx::LowerForASCIIMatch(a.Name) == f.api; });
    if (!known) return errs::Errorf("unknown API %q", filter.API);
  }
  if (with_method) {
    f.method = goUpper(textx::TrimSpace(filter.Method));
    if (!f.method.empty() && f.method != "GET" && f.method != "PUT" && f.method != "POST" && f.method != "PATCH" &&
        f.method != "DELETE") {
      return errs::Errorf("invalid HTTP method %q", filter.Method);
    }
  }
  f.query = textx::LowerForASCIIMatch(textx::TrimSpace(filter.Query));
  return f;
}

}  // namespace

errs::Result<Index> DecodeIndex(std::string_view document) {
  auto parsed = jsonx::Parse(document);
  if (!parsed.ok()) return errs::Errorf("decode embedded API schema index: %w", parsed.error());
  Index idx;
  jsonx::ObjectReader r(*parsed, jsonx::DecodePolicy::kLenient, "apischema.Index");
  r.SetSource(document);
  r.Read("schema_version", &idx.SchemaVersion);
  jsonx::ReadRecordList(r, "apis", "apischema.API", &idx.APIs, readAPI);
  jsonx::ReadRecordList(r, "endpoints", "apischema.Endpoint", &idx.Endpoints, readEndpoint);
  jsonx::ReadRecordList(r, "types", "apischema.Type", &idx.Types, readType);
  if (auto err = r.Finish()) return errs::Errorf("decode embedded API schema index: %w", err);
  if (idx.SchemaVersion != 1) return errs::Errorf("unsupported embedded API schema version %d", idx.SchemaVersion);
  return idx;
}

errs::Result<const Index*> Load() {
  // Decoded on the first call; the C++ runtime makes concurrent first callers wait for it.
  // Never destroyed: the index is read until the process ends.
  static const errs::Result<Index>* loaded = new errs::Result<Index>(DecodeIndex(EmbeddedDocument()));
  if (!loaded->ok()) return loaded->error();
  return &loaded->value();
}

namespace {

// ---- Finding one type without decoding the whole document ----

// Where each type of the program's index is, and the types decoded so far.
class typeTable {
 public:
  // The table of the embedded document; false when the document is not one this skimming
  // follows exactly (then Load decides).
  bool Build(std::string_view doc) {
    std::string_view types_text;
    bool version_ok = false;
    int seen_types = 0, seen_version = 0;
    size_t end = 0;
    bool ok = jsonx::SkimMembers(
        doc, 0,
        [&](std::string_view key, std::string_view value) {
          if (textx::EqualFold(key, "types")) {
            ++seen_types;
            types_text = value;
          } else if (textx::EqualFold(key, "schema_version")) {
            ++seen_version;
            version_ok = value == "1";
          } else if (!textx::EqualFold(key, "apis") && !textx::EqualFold(key, "endpoints")) {
            return false;
          }
          return true;
        },
        &end);
    if (!ok || jsonx::SkimBlanks(doc, end) != doc.size() || seen_types != 1 || seen_version != 1 || !version_ok)
      return false;
    ok = jsonx::SkimElements(types_text, [&](std::string_view element) {
      entry e;
      int api = 0, name = 0, definition = 0;
      bool fine = jsonx::SkimMembers(element, 0, [&](std::string_view key, std::string_view value) {
        if (key == "api") return ++api, jsonx::SkimPlainString(value, &e.api);
        if (key == "name") return ++name, jsonx::SkimPlainString(value, &e.name);
        if (key == "definition") return ++definition, e.definition = value, true;
        return false;
      });
      if (!fine || api != 1 || name != 1 || definition != 1) return false;
      by_key_.emplace(key(e.api, e.name), entries_.size());  // the first of a name counts
      entries_.push_back(std::move(e));
      return true;
    });
    return ok;
  }

  // The type, decoded on its first use; nullptr when there is none. Fails when its
  // definition is not valid JSON.
  errs::Result<const Type*> Find(std::string_view api, std::string_view name) {
    auto it = by_key_.find(key(api, name));
    if (it == by_key_.end()) return static_cast<const Type*>(nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    entry& e = entries_[it->second];
    if (!e.type) {
      auto raw = jsonx::Value::Raw(e.definition);
      if (!raw.ok()) return raw.error();
      e.type = std::make_unique<const Type>(Type{e.api, e.name, std::move(raw).value()});
    }
    return e.type.get();
  }

 private:
  struct entry {
    std::string api, name;
    std::string_view definition;
    std::unique_ptr<const Type> type;
  };

  static std::string key(std::string_view api, std::string_view name) {
    std::string k(api);
    k += '\n';
    k += name;
    return k;
  }

  std::mutex mu_;
  std::vector<entry> entries_;
  std::unordered_map<std::string, size_t> by_key_;
};

}  // namespace

errs::Result<const Type*> FindType(std::string_view api, std::string_view name) {
  // Skimmed on the first call; never destroyed, as Load's index.
  static typeTable* const table = [] {
    auto* t = new typeTable();
    if (t->Build(EmbeddedDocument())) return t;
    delete t;
    return static_cast<typeTable*>(nullptr);
  }();
  if (table) {
    auto found = table->Find(api, name);
    if (found.ok()) return found;
  }
  auto index = Load();
  if (!index.ok()) return index.error();
  for (const Type& t : (*index)->Types) {
    if (t.API == api && t.Name == name) return &t;
  }
  return static_cast<const Type*>(nullptr);
}

errs::Result<std::vector<Endpoint>> Index::FindEndpoints(const Filter& filter) const {
  auto f = normalizeFilter(*this, filter, true);
  if (!f.ok()) return f.error();
  std::vector<Endpoint> out;
  for (const Endpoint& e : Endpoints) {
    if (!f->api.empty() && textx::LowerForASCIIMatch(e.API) != f->api) continue;
    if (!f->method.empty() && goUpper(e.HTTPMethod) != f->method) continue;
    if (!f->query.empty()) {
      // api, id, "METHOD path", request and response type joined by blanks (an empty part
      // still gets its blanks).
      std::string text =
          e.API + ' ' + e.ID + ' ' + e.HTTPMethod + ' ' + e.Path + ' ' + e.RequestType + ' ' + e.ResponseType;
      if (textx::LowerForASCIIMatch(text).find(f->query) == std::string::npos) continue;
    }
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const Endpoint& a, const Endpoint& b) { return a.ID < b.ID; });
  return out;
}

errs::Result<std::vector<Type>> Index::FindTypes(const Filter& filter) const {
  auto f = normalizeFilter(*this, filter, false);
  if (!f.ok()) return f.error();
  std::vector<Type> out;
  for (const Type& t : Types) {
    if (!f->api.empty() && textx::LowerForASCIIMatch(t.API) != f->api) continue;
    if (!f->query.empty() && textx::LowerForASCIIMatch(t.Name).find(f->query) == std::string::npos) continue;
    out.push_back(t);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Type& a, const Type& b) { return a.API != b.API ? a.API < b.API : a.Name < b.Name; });
  return out;
}

// ---- Encoding ----

jsonx::Value ToJSON(const API& api) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("name", api.Name).AppendMember("version", api.Version).AppendMember("revision", api.Revision);
  v.AppendMember("discovery_url", api.DiscoveryURL);
  v.SetOmitEmpty("base_url", api.BaseURL).SetOmitEmpty("service_path", api.ServicePath);
  return v;
}

namespace {

jsonx::Value parameterJSON(const Parameter& p) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("name", p.Name).AppendMember("location", p.Location).AppendMember("type", p.Type);
  v.SetOmitEmpty("format", p.Format).SetOmitEmpty("description", p.Description);
  v.SetOmitEmpty("required", p.Required).SetOmitEmpty("repeated", p.Repeated).SetOmitEmpty("deprecated", p.Deprecated);
  return v;
}

}  // namespace

jsonx::Value ToJSON(const Endpoint& e) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("api", e.API).AppendMember("version", e.Version).AppendMember("id", e.ID);
  v.AppendMember("http_method", e.HTTPMethod).AppendMember("path", e.Path);
  v.SetOmitEmpty("description", e.Description);
  v.SetOmitEmpty("parameters", jsonx::ArrayOf(e.Parameters, parameterJSON));
  v.SetOmitEmpty("parameter_order", jsonx::ArrayOf(e.ParameterOrder));
  v.SetOmitEmpty("request_type", e.RequestType).SetOmitEmpty("response_type", e.ResponseType);
  v.SetOmitEmpty("scopes", jsonx::ArrayOf(e.Scopes));
  if (e.MediaUpload) {
    // A present record is written even when all its members are empty: presence
    // is what it says.
    jsonx::Value mu = jsonx::Value::EmptyObject();
    mu.SetOmitEmpty("accept", jsonx::ArrayOf(e.MediaUpload->Accept));
    mu.SetOmitEmpty("max_size", e.MediaUpload->MaxSize);
    mu.SetOmitEmpty("simple_path", e.MediaUpload->SimplePath);
    mu.SetOmitEmpty("resumable_path", e.MediaUpload->ResumablePath);
    v.AppendMember("media_upload", std::move(mu));
  }
  return v;
}

jsonx::Value ToJSON(const Type& t) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("api", t.API).AppendMember("name", t.Name).AppendMember("definition", t.Definition);
  return v;
}

}  // namespace vantor::apischema
