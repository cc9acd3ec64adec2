// The program's one JSON value: null, bool, number (kept as its text), string, array, object
// (members in insertion order) and raw JSON text embedded as it is. Cheap to move; the
// writer (encode.h) produces the tool's JSON bytes from it and the reader (parse.h)
// builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::jsonx {

struct Member;
namespace detail {
struct ValueAccess;
}

enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject, kRaw };

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // ---- Construction ----
  Value() noexcept : kind_(Kind::kNull), b_(false) {}
  Value(std::nullptr_t) noexcept : Value() {}  // NOLINT(google-explicit-constructor)
  template <class T, std::enable_if_t<std::is_same_v<T, bool>, int> = 0>
  Value(T b) noexcept : kind_(Kind::kBool), b_(b) {}    // NOLINT(google-explicit-constructor)
  Value(std::string s);                                 // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : Value(std::string(s)) {}       // NOLINT(google-explicit-constructor)
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T n) : Value(Int(static_cast<int64_t>(n))) {}  // NOLINT(google-explicit-constructor)
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Value(T n) : Value(Uint(static_cast<uint64_t>(n))) {}  // NOLINT(google-explicit-constructor)
  Value(double d) : Value(Float(d)) {}                   // NOLINT(google-explicit-constructor)
  Value(Array items);                                    // NOLINT(google-explicit-constructor)
  Value(Object members);                                 // NOLINT(google-explicit-constructor)

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(Kind::kNull), b_(false) { MoveFrom(other); }
  Value& operator=(const Value& other);
  // Moving into a value that owns nothing (most moves: sorting, placing what was read) is
  // done inline.
  Value& operator=(Value&& other) noexcept {
    if (kind_ > Kind::kBool || this == &other) return assignOver(std::move(other));
    MoveFrom(other);
    return *this;
  }
  // Null and bool own nothing: most values destroyed are those left behind by a move.
  ~Value() {
    if (kind_ > Kind::kBool) Destroy();
  }

  static Value Bool(bool b) { return Value(b); }
  static Value Int(int64_t n);
  static Value Uint(uint64_t n);
  // A double in the writer's number form (shortest round trip, exponent below 1e-6 and from 1e21).
  // NaN and infinities have no JSON form: they give null (CheckedFloat reports them).
  static Value Float(double d);
  // Like Float, but NaN and infinities fail as the encoder reports them:
  // "json: unsupported value: NaN".
  static errs::Result<Value> CheckedFloat(double d);
  // A number from its text, which must follow JSON's number grammar
  // ("json: invalid number literal %q" otherwise). The text is written as it is.
  static errs::Result<Value> NumberFromText(std::string_view text);
  static Value String(std::string s) { return Value(std::move(s)); }
  static Value EmptyArray() { return Value(Array{}); }
  static Value EmptyObject();
  // JSON text embedded as it is: validated here, written compacted
  // with its strings kept byte for byte (apart from HTML escaping).
  static errs::Result<Value> Raw(std::string_view json);

  // ---- Inspection ----
  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_bool() const { return kind_ == Kind::kBool; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_raw() const { return kind_ == Kind::kRaw; }

  // false unless a bool.
  bool bool_value() const { return kind_ == Kind::kBool && b_; }
  // The text of a string; empty for other kinds.
  const std::string& string_value() const;
  // The text of a number as read or written; empty for other kinds.
  const std::string& number_text() const;
  // The text of a raw value; empty for other kinds.
  const std::string& raw_text() const;

  // A number read for an int64, uint64 or float64 destination:
  // nullopt for other kinds, for a text that is not of that form (1.5 or 1e3 as an integer)
  // and for a value out of range (a double underflow reads as zero).
  std::optional<int64_t> Int64() const;
  std::optional<uint64_t> Uint64() const;
  std::optional<double> Double() const;

  // ---- Arrays and objects ----
  // Elements of an array or members of an object; 0 for other kinds.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Elements of an array (an empty list for other kinds).
  const Array& items() const;
  // Mutable elements; a value that is not an array becomes an empty array first.
  Array& items();
  // Element i of an array (i < size()).
  const Value& operator[](size_t i) const { return items()[i]; }
  // Appends to an array; a value that is not an array becomes an empty array first.
  Value& Append(Value v) &;
  Value&& Append(Value v) && { return std::move(Append(std::move(v))); }

  // Members of an object in order (an empty list for other kinds).
  const Object& members() const;
  // Mutable members; a value that is not an object becomes an empty object first.
  Object& members();
  // The value of the last member with exactly this key (the one a decoder keeps), or
  // nullptr. Linear in the number of members.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The member's value, or a null value when absent or when this is not an object.
  const Value& Get(std::string_view key) const;
  // Replaces the value of the key in place, or appends the member. A value that is not an
  // object becomes an empty object first.
  Value& Set(std::string key, Value v) &;
  Value&& Set(std::string key, Value v) && { return std::move(Set(std::move(key), std::move(v))); }
  // Like Set, but leaves the member out when the value is empty for omission:
  // null, false, a zero number, "", [] or {}.
  Value& SetOmitEmpty(std::string key, Value v) &;
  Value&& SetOmitEmpty(std::string key, Value v) && { return std::move(SetOmitEmpty(std::move(key), std::move(v))); }
  // Appends a member without looking for the key (constant time): for builders that know
  // their keys are distinct.
  Value& AppendMember(std::string key, Value v) &;
  Value&& AppendMember(std::string key, Value v) && { return std::move(AppendMember(std::move(key), std::move(v))); }
  // Removes every member with the key; true when one was there.
  bool Erase(std::string_view key);
  // Orders an object's members by key in byte order, as maps are written; of repeated keys
  // the last one stays. With deep, nested objects are sorted too.
  Value& SortKeys(bool deep = false);

  // True when the value is empty for omission (see SetOmitEmpty).
  bool IsEmptyForOmit() const;

  // Where Parse read this value: 1 + its byte offset in the parsed text, 0 when the value was
  // not read by Parse. Not updated by later edits. SourceText (parse.h) uses it.
  size_t source_offset() const { return offset_; }
  void set_source_offset(size_t offset) { offset_ = offset <= UINT32_MAX ? static_cast<uint32_t>(offset) : 0; }

  // Same kind and content (number and raw texts compared as texts, members in order).
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  friend struct detail::ValueAccess;
  void Destroy() noexcept;
  void CopyFrom(const Value& other);
  // Takes other's content, leaving other null.
  void MoveFrom(Value& other) noexcept;
  Value& assignOver(Value&& other) noexcept;

  Kind kind_;
  bool b_;
  uint32_t offset_ = 0;
  union {
    std::string s_;  // string, number text, raw text
    Array a_;
    Object o_;
  };
};

struct Member {
  std::string key;
  Value value;

  bool operator==(const Member& other) const { return key == other.key && value == other.value; }
};

namespace detail {
// The positions of an object's members in the order SortKeys gives them (keys in byte order,
// equal keys in their order), written to order[0, n); prefix is room for n numbers. True when
// the keys already rise strictly: order is then 0, 1, 2...
bool KeyOrder(const Value::Object& members, uint32_t* order, uint64_t* prefix);
}  // namespace detail

// A shared null value (what Get returns for an absent member).
const Value& NullValue();

// ---- Builders ----

// An array of the list's elements, each made by Value(element); [] for an empty list.
template <class List>
Value ArrayOf(const List& list) {
  Value::Array items;
  items.reserve(list.size());
  for (const auto& e : list) items.emplace_back(e);
  return Value(std::move(items));
}

// An array of fn(element) for each element.
template <class List, class F>
Value ArrayOf(const List& list, F&& fn) {
  Value::Array items;
  items.reserve(list.size());
  for (const auto& e : list) items.emplace_back(fn(e));
  return Value(std::move(items));
}

// null for an absent list, else ArrayOf.
template <class List>
Value ArrayOrNull(const List* list) {
  return list ? ArrayOf(*list) : Value();
}
template <class List>
Value ArrayOrNull(const std::optional<List>& list) {
  return list ? ArrayOf(*list) : Value();
}

// An object of a map's entries with the keys in byte order, as maps with string keys are
// written. Works with any container of (key, value) pairs whose values convert to Value.
template <class Map>
Value ObjectSorted(const Map& map) {
  Value::Object members;
  members.reserve(map.size());
  for (const auto& [k, v] : map) members.push_back(Member{std::string(k), Value(v)});
  return std::move(Value(std::move(members)).SortKeys());
}

// Same with fn(value) making each member's value.
template <class Map, class F>
Value ObjectSorted(const Map& map, F&& fn) {
  Value::Object members;
  members.reserve(map.size());
  for (const auto& [k, v] : map) members.push_back(Member{std::string(k), fn(v)});
  return std::move(Value(std::move(members)).SortKeys());
}

// null for an absent map, else ObjectSorted.
template <class Map>
Value ObjectSortedOrNull(const Map* map) {
  return map ? ObjectSorted(*map) : Value();
}
template <class Map>
Value ObjectSortedOrNull(const std::optional<Map>& map) {
  return map ? ObjectSorted(*map) : Value();
}

inline void Value::MoveFrom(Value& other) noexcept {
  switch (other.kind_) {
    case Kind::kString:
    case Kind::kNumber:
    case Kind::kRaw:
      new (&s_) std::string(std::move(other.s_));
      other.s_.~basic_string();
      break;
    case Kind::kArray:
      new (&a_) Array(std::move(other.a_));
      other.a_.~Array();
      break;
    case Kind::kObject:
      new (&o_) Object(std::move(other.o_));
      other.o_.~Object();
      break;
    default: break;
  }
  kind_ = other.kind_;
  b_ = other.b_;
  offset_ = other.offset_;
  other.kind_ = Kind::kNull;
  other.b_ = false;
  other.offset_ = 0;
}

// Defined once Member is complete: a compiler may instantiate the vector's destructor where
// the vector is first named.
inline Value Value::EmptyObject() { return Value(Object{}); }

}  // namespace vantor::jsonx
