#include "internal/apijson/apijson.h"

#include <charconv>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "internal/apijson/answer.h"
#include "internal/apischema/index.h"
#include "internal/googleapi/print.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::apijson {

namespace {

using jsonx::ObjectReader;
using jsonx::Value;

struct Record;

// One value's type as the generated client declares it. The type names ("androidpublisher.Track",
// "[]string") describe the destination to the decoder's errors.
struct Schema;

// A schema seen by a printed answer: records, maps and lists keep their forms, 64-bit integer
// texts are plain texts, and free-form values have no shape.
struct AnswerView final : googleapi::ResourceShape {
  explicit AnswerView(const Schema* of) : of(of) {}
  Form form() const override;
  const ResourceShape* Member(std::string_view key) const override;
  const ResourceShape* Element() const override;

  const Schema* of;
};

struct Schema final : googleapi::ResourceShape {
  enum class Kind {
    kAny,        // free-form, kept as it is
    kString,     // string
    kInt64Text,  // int64 or uint64 written as a JSON string
    kBool,       // bool
    kInteger,    // int64
    kNumber,     // float64
    kArray,      // a list of elem
    kMap,        // a map from text to elem
    kRecord,     // a pointer to record
  };
  Kind kind = Kind::kAny;
  bool is_unsigned = false;      // kInt64Text: uint64
  const Schema* elem = nullptr;  // kArray, kMap
  const Record* record = nullptr;
  std::string go_type;  // "[]*androidpublisher.TrackRelease"
  AnswerView answer{this};

  Form form() const override;
  const ResourceShape* Member(std::string_view key) const override;
  const ResourceShape* Element() const override { return elem; }
};

struct Field {
  std::string name;
  const Schema* schema;
};

struct Record {
  std::string go_name;        // "androidpublisher.TrackRelease"
  std::vector<Field> fields;  // as declared (in name order)
  std::unordered_map<std::string_view, const Schema*> by_name;
  const Schema* self = nullptr;  // this record as a value
  const Schema* list = nullptr;  // a list of it
};

Schema::Form Schema::form() const {
  switch (kind) {
    case Kind::kAny: return Form::kOpaque;
    case Kind::kInt64Text: return Form::kInt64Text;
    case Kind::kArray: return Form::kList;
    case Kind::kMap: return Form::kMap;
    case Kind::kRecord: return Form::kRecord;
    default: return Form::kScalar;
  }
}

const googleapi::ResourceShape* Schema::Member(std::string_view key) const {
  if (kind != Kind::kRecord) return nullptr;
  auto it = record->by_name.find(key);
  return it == record->by_name.end() ? nullptr : it->second;
}

// The answer view of a member or element shape; none for a free-form value.
const googleapi::ResourceShape* answerViewOf(const googleapi::ResourceShape* shape) {
  if (!shape) return nullptr;
  const auto* schema = static_cast<const Schema*>(shape);
  return schema->kind == Schema::Kind::kAny ? nullptr : &schema->answer;
}

Schema::Form AnswerView::form() const {
  const Form f = of->form();
  return f == Form::kInt64Text ? Form::kScalar : f;
}

const googleapi::ResourceShape* AnswerView::Member(std::string_view key) const { return answerViewOf(of->Member(key)); }

const googleapi::ResourceShape* AnswerView::Element() const { return answerViewOf(of->Element()); }

std::string capitalized(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// The schema types of the index, each looked up and compiled on first use and kept until the
// process ends. Compiled records never change, so readers need no lock once they hold one.
class Registry {
 public:
  // The type's record; nullptr when the index has no such type.
  errs::Result<const Record*> Find(std::string_view api, std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto t = apischema::FindType(api, name);
    if (!t.ok()) return t.error();
    return *t == nullptr ? nullptr : recordOf(**t);
  }

 private:
  Schema* newSchema(Schema::Kind kind, std::string go_type) {
    Schema& s = schemas_.emplace_back();
    s.kind = kind;
    s.go_type = std::move(go_type);
    return &s;
  }

  Record* newRecord(std::string go_name) {
    Record& r = records_.emplace_back();
    r.go_name = std::move(go_name);
    Schema* self = newSchema(Schema::Kind::kRecord, r.go_name);
    self->record = &r;
    Schema* list = newSchema(Schema::Kind::kArray, "[]*" + r.go_name);
    list->elem = self;
    r.self = self;
    r.list = list;
    return &r;
  }

  const Record* recordOf(const apischema::Type& t) {
    if (auto it = compiled_.find(&t); it != compiled_.end()) return it->second;
    Record* r = newRecord(t.API + "." + capitalized(t.Name));
    compiled_.emplace(&t, r);  // before the members, so that a type may refer to itself
    const Value* def = &t.Definition;
    Value parsed;
    if (def->is_raw()) {
      auto v = jsonx::Parse(def->raw_text());
      if (v.ok()) parsed = std::move(v).value();
      def = &parsed;
    }
    fillRecord(r, *def, t.API);
    return r;
  }

  void fillRecord(Record* r, const Value& def, const std::string& api) {
    const auto& props = def.Get("properties").members();
    r->fields.reserve(props.size());
    for (const auto& p : props) {
      r->fields.push_back(Field{p.key, compile(p.value, api, r->go_name + capitalized(p.key))});
    }
    for (const auto& f : r->fields) r->by_name.emplace(f.name, f.schema);
  }

  // inline_name: the name of a record declared in place ("gamesmanagement.PlayerName").
  const Schema* compile(const Value& def, const std::string& api, const std::string& inline_name) {
    using K = Schema::Kind;
    if (const Value* ref = def.Find("$ref"); ref && ref->is_string()) {
      // The index answered the first lookup, so it answers every later one.
      auto t = apischema::FindType(api, ref->string_value());
      if (!t.ok() || *t == nullptr) return newSchema(K::kAny, "interface {}");
      return recordOf(**t)->self;
    }
    const std::string& type = def.Get("type").string_value();
    const std::string& format = def.Get("format").string_value();
    if (type == "string") {
      if (format == "int64" || format == "uint64") {
        Schema* s = newSchema(K::kInt64Text, format);
        s->is_unsigned = format == "uint64";
        return s;
      }
      return newSchema(K::kString, "string");
    }
    if (type == "boolean") return newSchema(K::kBool, "bool");
    if (type == "integer") return newSchema(K::kInteger, "int64");
    if (type == "number") return newSchema(K::kNumber, "float64");
    if (type == "array" && def.Has("items")) {
      const Schema* elem = compile(def.Get("items"), api, inline_name + "Item");
      Schema* s = newSchema(K::kArray, "[]" + elementName(*elem, true));
      s->elem = elem;
      return s;
    }
    if (type == "object" && def.Has("properties")) {
      Record* r = newRecord(inline_name);
      fillRecord(r, def, api);
      return r->self;
    }
    if (type == "object" && def.Has("additionalProperties")) {
      const Schema* elem = compile(def.Get("additionalProperties"), api, inline_name + "Value");
      if (elem->kind == K::kAny) return elem;  // a free-form object: the client keeps its bytes
      Schema* s = newSchema(K::kMap, "map[string]" + elementName(*elem, false));
      s->elem = elem;
      return s;
    }
    return newSchema(K::kAny, "interface {}");
  }

  // The type of a list element or map value: records are pointers in lists; 64-bit
  // integers in lists are read as texts first.
  static std::string elementName(const Schema& elem, bool in_list) {
    if (elem.kind == Schema::Kind::kRecord) return in_list ? "*" + elem.go_type : elem.go_type;
    if (elem.kind == Schema::Kind::kInt64Text) return "string";
    return elem.go_type;
  }

  std::mutex mu_;
  std::unordered_map<const apischema::Type*, const Record*> compiled_;
  std::deque<Schema> schemas_;
  std::deque<Record> records_;
};

// Made on first use and never destroyed, like the index it reads.
Registry& registry() {
  static Registry* const reg = new Registry();
  return *reg;
}

errs::Result<const Record*> lookup(const Type& type) {
  auto r = registry().Find(type.API, type.Name);
  if (!r.ok()) return r.error();
  if (!*r) return errs::Errorf("unknown API type %s.%s", type.API, type.Name);
  return r;
}

// ---- Decoding ----

// A 64-bit decimal integer (unsigned when asked), as the client's lists of 64-bit integers
// read their texts; the canonical decimal form on success.
errs::Result<std::string> parseIntText(const std::string& text, bool is_unsigned) {
  auto fail = [&](const char* why) {
    return errs::New(std::string(is_unsigned ? "strconv.ParseUint" : "strconv.ParseInt") + ": parsing " +
                     textx::Quote(text) + ": " + why);
  };
  std::string_view digits = text;
  bool negative = false;
  if (!is_unsigned && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return fail("invalid syntax");
  }
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const uint64_t limit = is_unsigned ? UINT64_MAX : negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec != std::errc() || magnitude > limit) return fail("value out of range");
  if (negative && magnitude != 0) return "-" + std::to_string(magnitude);
  return std::to_string(magnitude);
}

// The canonical text of a `,string` 64-bit member, or nothing when it does not read as one
// (the text "null", or a failure the reader has kept).
std::optional<std::string> quotedInteger(const Value& v, bool is_unsigned) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.string_value();
  const char* end = s.data() + s.size();
  if (is_unsigned) {
    uint64_t n = 0;
    auto r = std::from_chars(s.data(), end, n);
    if (r.ec == std::errc() && r.ptr == end) return std::to_string(n);
  } else {
    int64_t n = 0;
    auto r = std::from_chars(s.data(), end, n);
    if (r.ec == std::errc() && r.ptr == end) return std::to_string(n);
  }
  return std::nullopt;
}

enum class Place { kField, kListElement, kMapValue };

// What a JSON null leaves in the client's value: nothing for a field, the element type's zero
// value inside lists and maps (a record in a map is a value, in a list a pointer).
Value zeroOf(const Schema& s, Place place) {
  if (place == Place::kField) return Value();
  switch (s.kind) {
    case Schema::Kind::kString: return Value("");
    case Schema::Kind::kBool: return Value(false);
    case Schema::Kind::kInteger:
    case Schema::Kind::kNumber: return Value(0);
    case Schema::Kind::kRecord: return place == Place::kMapValue ? Value::EmptyObject() : Value();
    default: return Value();
  }
}

void decodeRecord(ObjectReader& r, const Record& rec, Value* out);

// A list of 64-bit integers: the client reads it as a list of texts (type errors first),
// then parses each text (a null as the empty text).
errs::Error decodeIntegerList(const Value& v, const Schema& s, const ObjectReader& r, std::string_view name,
                              Value* out) {
  for (const auto& item : v.items()) {
    if (!item.is_string() && !item.is_null()) return r.TypeError(name, item, "string");
  }
  Value::Array items;
  items.reserve(v.size());
  for (const auto& item : v.items()) {
    auto canonical = parseIntText(item.string_value(), s.elem->is_unsigned);
    if (!canonical.ok()) return canonical.error();
    items.emplace_back(std::move(canonical).value());
  }
  *out = Value(std::move(items));
  return {};
}

// Decodes v, held in field `name` of the record r reads (directly, or inside lists and maps
// there), as s. The first failure in input order is returned.
errs::Error decodeValue(const Value& v, const Schema& s, ObjectReader& r, std::string_view name, Place place,
                        Value* out) {
  using K = Schema::Kind;
  if (s.kind == K::kAny) {
    *out = v;
    return {};
  }
  if (v.is_null()) {
    *out = zeroOf(s, place);
    return {};
  }
  switch (s.kind) {
    case K::kString:
    case K::kInt64Text:  // a map value here (lists go through decodeIntegerList): a text
      if (!v.is_string()) return r.TypeError(name, v, "string");
      *out = v;
      return {};
    case K::kBool:
      if (!v.is_bool()) return r.TypeError(name, v, "bool");
      *out = v;
      return {};
    case K::kInteger: {
      auto n = v.Int64();
      if (!n) return r.TypeError(name, v, s.go_type, v.is_number());
      *out = Value::Int(*n);
      return {};
    }
    case K::kNumber: {
      auto d = v.Double();
      if (!d) return r.TypeError(name, v, s.go_type, v.is_number());
      *out = Value::Float(*d);
      return {};
    }
    case K::kArray: {
      if (!v.is_array()) return r.TypeError(name, v, s.go_type);
      if (s.elem->kind == K::kInt64Text) return decodeIntegerList(v, s, r, name, out);
      Value::Array items(v.size());
      errs::Error first;
      for (size_t i = 0; i < items.size(); ++i) {
        auto err = decodeValue(v[i], *s.elem, r, name, Place::kListElement, &items[i]);
        if (err && !first) first = err;
      }
      *out = Value(std::move(items));
      return first;
    }
    case K::kMap: {
      if (!v.is_object()) return r.TypeError(name, v, s.go_type);
      Value::Object entries;
      entries.reserve(v.size());
      std::unordered_map<std::string_view, size_t> at;  // a repeated key replaces the entry
      errs::Error first;
      for (const auto& m : v.members()) {
        Value value;
        auto err = decodeValue(m.value, *s.elem, r, name, Place::kMapValue, &value);
        if (err && !first) first = err;
        if (auto [it, fresh] = at.emplace(m.key, entries.size()); !fresh) {
          entries[it->second].value = std::move(value);
        } else {
          entries.push_back(jsonx::Member{m.key, std::move(value)});
        }
      }
      *out = Value(std::move(entries));
      return first;
    }
    case K::kRecord: {
      ObjectReader nested(v, r, name, s.record->go_name);
      decodeRecord(nested, *s.record, out);
      return nested.Finish();
    }
    default: *out = v; return {};
  }
}

// The declared members of the record r reads, in declared order, under their declared names.
void decodeRecord(ObjectReader& r, const Record& rec, Value* out) {
  if (!r.is_object()) {  // null, or the failure is kept by the reader
    *out = Value();
    return;
  }
  Value::Object members;
  for (const auto& f : rec.fields) {
    const Value* v = r.Field(f.name);
    if (!v) continue;
    Value decoded;
    if (f.schema->kind == Schema::Kind::kInt64Text) {
      // An int64 or uint64 member written as a JSON string: the reader reports its failures.
      if (f.schema->is_unsigned) {
        uint64_t n = 0;
        r.ReadQuoted(f.name, &n);
      } else {
        int64_t n = 0;
        r.ReadQuoted(f.name, &n);
      }
      if (auto text = quotedInteger(*v, f.schema->is_unsigned)) decoded = Value(std::move(*text));
    } else {
      if (auto err = decodeValue(*v, *f.schema, r, f.name, Place::kField, &decoded)) r.Fail(f.name, err);
    }
    members.push_back(jsonx::Member{f.name, std::move(decoded)});
  }
  *out = Value(std::move(members));
}

}  // namespace

errs::Result<Value> Decode(const Value& v, const Type& type, Mode mode) {
  auto rec = lookup(type);
  if (!rec.ok()) return rec.error();
  const Record& record = **rec;
  const auto policy = mode == Mode::kStrict ? jsonx::DecodePolicy::kStrict : jsonx::DecodePolicy::kLenient;
  if (!type.List) {
    ObjectReader r(v, policy, record.go_name);
    Value out;
    decodeRecord(r, record, &out);
    if (auto err = r.Finish()) return err;
    return out;
  }
  if (v.is_null()) return Value();
  if (!v.is_array()) {
    return errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(v), record.list->go_type);
  }
  Value::Array items(v.size());
  for (size_t i = 0; i < items.size(); ++i) {
    ObjectReader r(v[i], policy, record.go_name);
    decodeRecord(r, record, &items[i]);
    if (auto err = r.Finish()) return err;
  }
  return Value(std::move(items));
}

Value Encode(const Value& v, const Type& type, const std::vector<std::string>& force_send) {
  auto rec = lookup(type);
  if (!rec.ok()) return googleapi::NormalizeResource(v, force_send);
  return googleapi::NormalizeResource(v, force_send, type.List ? (*rec)->list : (*rec)->self);
}

jsonx::Value NormalizeAnswer(jsonx::Value&& v, std::string_view api, std::string_view type) {
  if (type.empty()) return googleapi::NormalizeResource(std::move(v));
  auto rec = registry().Find(textx::ToLower(api), type);
  if (!rec.ok() || !*rec) return googleapi::NormalizeResource(std::move(v));
  return googleapi::NormalizeResource(std::move(v), {}, &(*rec)->self->answer);
}

}  // namespace vantor::apijson
