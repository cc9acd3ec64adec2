#include "internal/jsonx/decode.h"

#include <charconv>
#include <climits>

#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::jsonx {

namespace {

// Where a failure happens: the record whose field is being read and the field's path.
struct Ctx {
  std::string_view record;
  std::string_view field;
};

errs::Error typeError(const Value& v, std::string_view type, const Ctx& c, bool number_text = false) {
  return errs::Make<UnmarshalTypeError>(DescribeValue(v, number_text), std::string(type), std::string(c.record),
                                        std::string(c.field));
}

errs::Error decodeString(const Value& v, std::string* out, const Ctx& c) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, "string", c);
  *out = v.string_value();
  return {};
}

errs::Error decodeBool(const Value& v, bool* out, const Ctx& c) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return typeError(v, "bool", c);
  *out = v.bool_value();
  return {};
}

errs::Error decodeInt(const Value& v, int64_t* out, int64_t lo, int64_t hi, std::string_view type, const Ctx& c) {
  if (v.is_null()) return {};
  if (!v.is_number()) return typeError(v, type, c);
  auto n = v.Int64();
  if (!n || *n < lo || *n > hi) return typeError(v, type, c, true);
  *out = *n;
  return {};
}

errs::Error decodeUint(const Value& v, uint64_t* out, std::string_view type, const Ctx& c) {
  if (v.is_null()) return {};
  if (!v.is_number()) return typeError(v, type, c);
  auto n = v.Uint64();
  if (!n) return typeError(v, type, c, true);
  *out = *n;
  return {};
}

errs::Error decodeFloat(const Value& v, double* out, const Ctx& c) {
  if (v.is_null()) return {};
  if (!v.is_number()) return typeError(v, "float64", c);
  auto d = v.Double();
  if (!d) return typeError(v, "float64", c, true);
  *out = *d;
  return {};
}

errs::Error decodeStringList(const Value& v, std::vector<std::string>* out, const Ctx& c) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_array()) return typeError(v, "[]string", c);
  const auto& items = v.items();
  out->resize(items.size());
  errs::Error first;
  for (size_t i = 0; i < items.size(); ++i) {
    auto err = decodeString(items[i], &(*out)[i], c);
    if (err && !first) first = err;
  }
  return first;
}

errs::Error decodeStringMap(const Value& v, std::map<std::string, std::string>* out, const Ctx& c) {
  if (v.is_null()) {
    out->clear();
    return {};
  }
  if (!v.is_object()) return typeError(v, "map[string]string", c);
  errs::Error first;
  for (const auto& m : v.members()) {
    std::string s;  // each entry decodes into a fresh value, stored even on failure
    auto err = decodeString(m.value, &s, c);
    if (err && !first) first = err;
    (*out)[m.key] = std::move(s);
  }
  return first;
}

// The integer of a `,string` field. The bool tells that the decoder stops there.
std::pair<errs::Error, bool> decodeQuoted(const Value& v, int64_t* out_int, uint64_t* out_uint, std::string_view type,
                                          const Ctx& c) {
  auto invalid = [&](std::string_view item) {
    return errs::New("json: invalid use of ,string struct tag, trying to unmarshal " + textx::Quote(item) + " into " +
                     std::string(type));
  };
  if (v.is_null()) return {{}, false};
  if (!v.is_string()) {
    return {errs::New("json: invalid use of ,string struct tag, trying to unmarshal unquoted value into " +
                      std::string(type)),
            false};
  }
  const std::string& s = v.string_value();
  if (s.empty()) return {invalid(s), false};
  char c0 = s[0];
  if (c0 == 'n') return {s == "null" ? errs::Error() : invalid(s), false};
  if (c0 == 't' || c0 == 'f') {
    if (s != "true" && s != "false") return {invalid(s), false};
    return {invalid(s), true};
  }
  if (c0 == '"') {
    auto inner = Parse(s);
    if (!inner.ok() || !inner->is_string()) return {invalid(s), true};
    return {errs::Make<UnmarshalTypeError>("string", std::string(type), std::string(c.record), std::string(c.field)),
            false};
  }
  if (c0 != '-' && (c0 < '0' || c0 > '9')) return {invalid(s), true};
  const char* b = s.data();
  const char* e = b + s.size();
  std::from_chars_result r{};
  if (out_int) {
    int64_t n = 0;
    r = std::from_chars(b, e, n);
    if (r.ec == std::errc() && r.ptr == e) {
      *out_int = n;
      return {{}, false};
    }
  } else {
    uint64_t n = 0;
    if (c0 != '-') r = std::from_chars(b, e, n);
    if (c0 != '-' && r.ec == std::errc() && r.ptr == e) {
      *out_uint = n;
      return {{}, false};
    }
  }
  return {errs::Make<UnmarshalTypeError>("number " + s, std::string(type), std::string(c.record), std::string(c.field)),
          false};
}

std::string structName(std::string_view type_name) {
  size_t dot = type_name.rfind('.');
  return std::string(dot == std::string_view::npos ? type_name : type_name.substr(dot + 1));
}

// The folding of key names: ASCII letters to upper case, and the two non-ASCII runes whose
// case folding reaches ASCII (KELVIN SIGN to K, LONG S to S).
std::string foldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
      ++i;
      continue;
    }
    textx::DecodedRune d = textx::DecodeRune(s.substr(i));
    if (d.invalid) {
      out += s[i];
      ++i;
      continue;
    }
    if (d.rune == 0x212A) {
      out += 'K';
    } else if (d.rune == 0x017F) {
      out += 'S';
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace

namespace {

// The JSON type a destination takes: "[]T" an array, "map[K]V" an object, a named record
// ("config.Config") an object, the scalars their own JSON types (integers named as such).
std::string_view wantedJSONType(std::string_view type) {
  while (!type.empty() && type.front() == '*') type.remove_prefix(1);
  if (type.starts_with("[]")) return "array";
  if (type.starts_with("map[")) return "object";
  if (type == "string" || type == "time.Time") return "string";
  if (type == "bool") return "bool";
  if (type.starts_with("int")) return "integer";
  if (type.starts_with("uint")) return "unsigned integer";
  if (type == "json.Number" || type.starts_with("float")) return "number";
  if (type == "interface {}" || type == "json.RawMessage") return "any JSON value";
  return "object";
}

// The record a destination names, without its package ("config.Config" is "Config"), or
// empty for a list, a map or a scalar.
std::string_view recordName(std::string_view type) {
  while (!type.empty() && type.front() == '*') type.remove_prefix(1);
  if (type.find_first_of("[ ") != std::string_view::npos || type == "time.Time" || type == "json.Number" ||
      type == "json.RawMessage") {
    return {};
  }
  size_t dot = type.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : type.substr(dot + 1);
}

}  // namespace

std::string UnmarshalTypeError::Message() const {
  std::string want(wantedJSONType(type_));
  // A number refused by a number destination is one out of its range ("number 1e400"), or
  // for an integer one written whole but too large ("number 3000000000").
  if (value_.starts_with("number ")) {
    bool whole = value_.find_first_of(".eE", 7) == std::string::npos;
    if (want == "number" || (whole && want.ends_with("integer"))) want += " in range";
  }
  want = " (want " + want + ")";
  if (!record_.empty() || !field_.empty()) {
    return "json: cannot unmarshal " + value_ + " into field " + field_ + " of " + record_ + want;
  }
  std::string_view name = recordName(type_);
  if (!name.empty()) return "json: cannot unmarshal " + value_ + " into " + std::string(name) + want;
  return "json: cannot unmarshal " + value_ + want;
}

std::string DescribeValue(const Value& v, bool number_text) {
  switch (v.kind()) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return number_text ? "number " + v.number_text() : "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
    case Kind::kRaw: {
      auto parsed = Parse(v.raw_text());
      return parsed.ok() ? DescribeValue(*parsed, number_text) : "raw";
    }
  }
  return "";
}

bool KeyMatchesFold(std::string_view key, std::string_view field) { return foldName(key) == foldName(field); }

// ---- Values ----

errs::Error Decode(const Value& v, std::string* out) { return decodeString(v, out, {}); }
errs::Error Decode(const Value& v, bool* out) { return decodeBool(v, out, {}); }

errs::Error Decode(const Value& v, int* out) {
  int64_t n = *out;
  auto err = decodeInt(v, &n, INT_MIN, INT_MAX, "int", {});
  if (!err) *out = static_cast<int>(n);
  return err;
}

errs::Error Decode(const Value& v, int64_t* out) { return decodeInt(v, out, INT64_MIN, INT64_MAX, "int64", {}); }
errs::Error Decode(const Value& v, uint64_t* out) { return decodeUint(v, out, "uint64", {}); }
errs::Error Decode(const Value& v, double* out) { return decodeFloat(v, out, {}); }
errs::Error Decode(const Value& v, std::vector<std::string>* out) { return decodeStringList(v, out, {}); }

errs::Error Decode(const Value& v, std::optional<std::vector<std::string>>* out) {
  if (v.is_null()) {
    out->reset();
    return {};
  }
  if (!*out) out->emplace();
  return decodeStringList(v, &**out, {});
}

errs::Error Decode(const Value& v, std::map<std::string, std::string>* out) { return decodeStringMap(v, out, {}); }

errs::Error Decode(const Value& v, std::optional<std::map<std::string, std::string>>* out) {
  if (v.is_null()) {
    out->reset();
    return {};
  }
  if (!*out) out->emplace();
  return decodeStringMap(v, &**out, {});
}

errs::Error Decode(const Value& v, Value* out) {
  *out = v;
  return {};
}

namespace {
template <class T>
errs::Result<T> asValue(const Value& v) {
  T out{};
  if (auto err = Decode(v, &out)) return err;
  return out;
}
}  // namespace

errs::Result<std::string> AsString(const Value& v) { return asValue<std::string>(v); }
errs::Result<bool> AsBool(const Value& v) { return asValue<bool>(v); }
errs::Result<int64_t> AsInt64(const Value& v) { return asValue<int64_t>(v); }
errs::Result<uint64_t> AsUint64(const Value& v) { return asValue<uint64_t>(v); }
errs::Result<double> AsFloat64(const Value& v) { return asValue<double>(v); }
errs::Result<std::vector<std::string>> AsStringList(const Value& v) { return asValue<std::vector<std::string>>(v); }
errs::Result<std::map<std::string, std::string>> AsStringMap(const Value& v) {
  return asValue<std::map<std::string, std::string>>(v);
}

namespace {
template <class T>
errs::Error unmarshalInto(std::string_view data, T* out) {
  auto v = Parse(data);
  if (!v.ok()) return v.error();
  return Decode(*v, out);
}
}  // namespace

errs::Error Unmarshal(std::string_view data, std::string* out) { return unmarshalInto(data, out); }
errs::Error Unmarshal(std::string_view data, std::vector<std::string>* out) { return unmarshalInto(data, out); }
errs::Error Unmarshal(std::string_view data, std::optional<std::vector<std::string>>* out) {
  return unmarshalInto(data, out);
}
errs::Error Unmarshal(std::string_view data, std::map<std::string, std::string>* out) {
  return unmarshalInto(data, out);
}
errs::Error Unmarshal(std::string_view data, Value* out) { return unmarshalInto(data, out); }

// ---- ObjectReader ----

ObjectReader::ObjectReader(const Value& value, DecodePolicy policy, std::string_view type_name)
    : value_(&value), policy_(policy), type_name_(type_name), record_(structName(type_name)) {
  if (!value.is_object() && !value.is_null()) {
    keep(0, errs::Make<UnmarshalTypeError>(DescribeValue(value), type_name_), false);
  }
}

ObjectReader::ObjectReader(const Value& value, const ObjectReader& parent, std::string_view field,
                           std::string_view type_name)
    : value_(&value),
      policy_(parent.policy_),
      type_name_(type_name),
      record_(structName(type_name)),
      path_(parent.fieldPath(field)),
      source_(parent.source_) {
  if (!value.is_object() && !value.is_null()) {
    keep(0, errs::Make<UnmarshalTypeError>(DescribeValue(value), type_name_, parent.record_, path_), false);
  }
}

std::string ObjectReader::fieldPath(std::string_view name) const {
  if (path_.empty()) return std::string(name);
  std::string p = path_;
  p += '.';
  p += name;
  return p;
}

template <class F>
void ObjectReader::eachMatch(std::string_view name, F&& fn) {
  if (!value_->is_object()) return;
  const auto& members = value_->members();
  if (folded_.size() != members.size()) {
    folded_.clear();
    folded_.reserve(members.size());
    for (const auto& m : members) folded_.push_back(foldName(m.key));
    claimed_.assign(members.size(), 0);
  }
  std::string folded;
  bool folded_made = false;
  for (size_t i = 0; i < members.size(); ++i) {
    bool exact = members[i].key == name;
    if (!exact) {
      if (claimed_[i] == 2) continue;  // the exact name of another field
      if (!folded_made) {
        folded = foldName(name);
        folded_made = true;
      }
      if (folded_[i] != folded) continue;
    }
    claimed_[i] = exact ? 2 : 1;
    fn(members[i].value, i);
  }
}

const Value* ObjectReader::Field(std::string_view name) {
  const Value* found = nullptr;
  eachMatch(name, [&](const Value& v, size_t) { found = &v; });
  return found;
}

void ObjectReader::keep(size_t pos, errs::Error err, bool fatal) {
  if (!err) return;
  auto& slot = fatal ? fatal_ : saved_;
  if (!slot || pos < slot->pos) slot = Failure{pos, std::move(err)};
}

size_t ObjectReader::positionOf(std::string_view name) const {
  const auto& members = value_->members();
  std::string folded = foldName(name);
  for (size_t i = members.size(); i-- > 0;) {
    if (members[i].key == name) return i;
  }
  for (size_t i = members.size(); i-- > 0;) {
    if (i < folded_.size() && folded_[i] == folded) return i;
  }
  return SIZE_MAX;
}

void ObjectReader::Fail(std::string_view name, errs::Error err, bool fatal) {
  keep(positionOf(name), std::move(err), fatal);
}

errs::Error ObjectReader::TypeError(std::string_view name, const Value& got, std::string_view go_type,
                                    bool number_text) const {
  std::string field = fieldPath(name);
  return typeError(got, go_type, Ctx{record_, field}, number_text);
}

errs::Error ObjectReader::Finish() const {
  if (fatal_) return fatal_->err;
  std::optional<Failure> first = saved_;
  if (policy_ == DecodePolicy::kStrict && value_->is_object()) {
    const auto& members = value_->members();
    for (size_t i = 0; i < members.size(); ++i) {
      bool claimed = i < claimed_.size() && claimed_[i] != 0;
      if (claimed) continue;
      if (!first || i < first->pos) {
        first = Failure{i, errs::New("json: unknown field " + textx::Quote(members[i].key))};
      }
      break;
    }
  }
  return first ? first->err : errs::Error();
}

template <class F>
ObjectReader& ObjectReader::readTyped(std::string_view name, F&& decode) {
  std::string field = fieldPath(name);
  Ctx c{record_, field};
  eachMatch(name, [&](const Value& v, size_t pos) { keep(pos, decode(v, c), false); });
  return *this;
}

ObjectReader& ObjectReader::Read(std::string_view name, std::string* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeString(v, out, c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, bool* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeBool(v, out, c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, int64_t* out) {
  return readTyped(name,
                   [&](const Value& v, const Ctx& c) { return decodeInt(v, out, INT64_MIN, INT64_MAX, "int64", c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, uint64_t* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeUint(v, out, "uint64", c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, double* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeFloat(v, out, c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, std::vector<std::string>* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeStringList(v, out, c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, std::map<std::string, std::string>* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) { return decodeStringMap(v, out, c); });
}

ObjectReader& ObjectReader::Read(std::string_view name, int* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) {
    int64_t n = *out;
    auto err = decodeInt(v, &n, INT_MIN, INT_MAX, "int", c);
    if (!err) *out = static_cast<int>(n);
    return err;
  });
}

ObjectReader& ObjectReader::Read(std::string_view name, std::optional<std::vector<std::string>>* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) {
    if (v.is_null()) {
      out->reset();
      return errs::Error();
    }
    if (!*out) out->emplace();
    return decodeStringList(v, &**out, c);
  });
}

ObjectReader& ObjectReader::Read(std::string_view name, std::optional<std::map<std::string, std::string>>* out) {
  return readTyped(name, [&](const Value& v, const Ctx& c) {
    if (v.is_null()) {
      out->reset();
      return errs::Error();
    }
    if (!*out) out->emplace();
    return decodeStringMap(v, &**out, c);
  });
}

ObjectReader& ObjectReader::Read(std::string_view name, Value* out) {
  eachMatch(name, [&](const Value& v, size_t) { *out = v; });
  return *this;
}

ObjectReader& ObjectReader::ReadQuoted(std::string_view name, int64_t* out) {
  std::string field = fieldPath(name);
  Ctx c{record_, field};
  eachMatch(name, [&](const Value& v, size_t pos) {
    auto [err, fatal] = decodeQuoted(v, out, nullptr, "int64", c);
    keep(pos, err, fatal);
  });
  return *this;
}

ObjectReader& ObjectReader::ReadQuoted(std::string_view name, uint64_t* out) {
  std::string field = fieldPath(name);
  Ctx c{record_, field};
  eachMatch(name, [&](const Value& v, size_t pos) {
    auto [err, fatal] = decodeQuoted(v, nullptr, out, "uint64", c);
    keep(pos, err, fatal);
  });
  return *this;
}

ObjectReader& ObjectReader::ReadRaw(std::string_view name, Value* out) {
  eachMatch(name, [&](const Value& v, size_t) {
    std::string_view text = source_.empty() ? std::string_view() : SourceText(source_, v);
    auto raw = text.empty() ? Value::Raw(Marshal(v)) : Value::Raw(text);
    if (raw.ok()) *out = std::move(raw).value();
  });
  return *this;
}

namespace {

// Turns every number of v into a double-precision value, sorting each object's keys first
// when sort_keys; the first number that does not fit in a double stops the walk (v is then
// partly converted) and is returned, unchanged.
const Value* toFloats(Value& v, bool sort_keys) {
  switch (v.kind()) {
    case Kind::kNumber: {
      std::optional<double> d = v.Double();
      if (!d) return &v;
      v = Value::Float(*d);
      return nullptr;
    }
    case Kind::kArray:
      for (auto& item : v.items()) {
        if (const Value* failed = toFloats(item, sort_keys)) return failed;
      }
      return nullptr;
    case Kind::kObject:
      if (sort_keys) v.SortKeys();
      for (auto& member : v.members()) {
        if (const Value* failed = toFloats(member.value, sort_keys)) return failed;
      }
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace

bool NumbersToFloats(Value& v) { return toFloats(v, false) == nullptr; }

errs::Error ToGeneric(Value& v) {
  if (const Value* failed = toFloats(v, true)) {
    return errs::Make<UnmarshalTypeError>(DescribeValue(*failed, true), "float64");
  }
  return {};
}

}  // namespace vantor::jsonx
