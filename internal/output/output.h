// Result rendering: compact and indented JSON, a bordered text table and a Markdown pipe
// table, with a process-wide registry that tells, per result type, how a value becomes table
// rows. Every writer returns its write failure, so a result that could not be written fails
// the command.
//
// A printable value is a jsonx::Value, anything jsonx::Value can be built from (texts,
// numbers, bools), a record type with a `ToJSON(const T&)` overload found by argument-
// dependent lookup (returning jsonx::Value or errs::Result<jsonx::Value>), or a pointer,
// smart pointer, optional, list or string-keyed map of printable values (an empty pointer or
// optional is null; map keys are written sorted).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::iox {
class Writer;
}

namespace vantor::output {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

namespace detail {

template <class T>
inline constexpr bool kAlwaysFalse = false;

// The registry key of a type: the address of a per-type object.
using TypeKey = const void*;
template <class T>
struct TypeTag {
  static inline char tag = 0;
};
template <class T>
TypeKey KeyOf() {
  return &TypeTag<T>::tag;
}

// The type a value is filed under: without references and top-level const, and a raw
// pointer always as pointer-to-const, so Plan* and const Plan* are one key while a record
// and a pointer to it stay two.
template <class T>
struct Canonical {
  using type = std::remove_cvref_t<T>;
};
template <class T>
struct Canonical<T*> {
  using type = const std::remove_cv_t<T>*;
};
template <class T>
using CanonicalT = typename Canonical<std::remove_cvref_t<T>>::type;

template <class T>
concept HasToJSON = requires(const T& v) {
  ToJSON(v);
};

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin();
  m.end();
}
&&std::is_convertible_v<const typename T::key_type&, std::string_view>;

template <class T>
concept ListLike = requires(const T& l) {
  l.begin();
  l.end();
};

// The JSON form of a printable value.
template <class T>
errs::Result<jsonx::Value> Encode(const T& v) {
  if constexpr (std::is_same_v<T, jsonx::Value>) {
    return v;
  } else if constexpr (HasToJSON<T>) {
    return errs::Result<jsonx::Value>(ToJSON(v));
  } else if constexpr (std::is_pointer_v<T> && !std::is_convertible_v<T, const char*>) {
    if (!v) return jsonx::Value();
    return Encode(*v);
  } else if constexpr (std::is_constructible_v<jsonx::Value, const T&>) {
    return jsonx::Value(v);
  } else if constexpr (IsSmartPointer<T>::value || IsOptional<T>::value) {
    if (!v) return jsonx::Value();
    return Encode(*v);
  } else if constexpr (MapLike<T>) {
    jsonx::Value::Object members;
    for (const auto& [k, e] : v) {
      auto r = Encode(e);
      if (!r.ok()) return r.error();
      members.push_back(jsonx::Member{std::string(std::string_view(k)), std::move(r).value()});
    }
    return std::move(jsonx::Value(std::move(members)).SortKeys());
  } else if constexpr (ListLike<T>) {
    jsonx::Value::Array items;
    for (const auto& e : v) {
      auto r = Encode(e);
      if (!r.ok()) return r.error();
      items.push_back(std::move(r).value());
    }
    return jsonx::Value(std::move(items));
  } else {
    static_assert(kAlwaysFalse<T>, "not printable: give the type a ToJSON(const T&) overload");
  }
}

template <class T>
errs::Result<jsonx::Value> EncodeErased(const void* p) {
  return Encode(*static_cast<const T*>(p));
}

void RegisterRenderer(TypeKey key, std::vector<std::string> headers, std::function<Rows(const void*)> render);

}  // namespace detail

// A borrowed printable value of any type: what the printers take. It refers to the caller's
// object, so it lives no longer than the call it is made for.
class ValueRef {
 public:
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, ValueRef>)
      ValueRef(const T& v)  // NOLINT(google-explicit-constructor)
      : key_(detail::KeyOf<detail::CanonicalT<T>>()), ptr_(&v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, jsonx::Value>) {
      json_ = &v;
    } else {
      encode_ = &detail::EncodeErased<U>;
    }
  }

  // The JSON form of the value; a record whose encoding fails gives that failure.
  errs::Result<jsonx::Value> Encode() const;
  // Calls fn with the JSON form without copying a jsonx::Value; returns the encoding failure
  // or fn's result.
  errs::Error WithJSON(const std::function<errs::Error(const jsonx::Value&)>& fn) const;

  detail::TypeKey key() const { return key_; }
  const void* ptr() const { return ptr_; }

 private:
  detail::TypeKey key_;
  const void* ptr_;
  const jsonx::Value* json_ = nullptr;
  errs::Result<jsonx::Value> (*encode_)(const void*) = nullptr;
};

// Files a table renderer for values of type T: the column titles and a function from a value
// to rows. A later registration of the same type replaces the earlier one. T is the exact
// type that will be printed: a record, a pointer to a record and a list of records are three
// different keys. Meant for start-up code; renderings run under the registry's read lock, so
// a row function must not register.
template <class T, class F>
void RegisterType(std::vector<std::string> headers, F&& fn) {
  using K = detail::CanonicalT<T>;
  detail::RegisterRenderer(detail::KeyOf<K>(), std::move(headers),
                           [fn = std::forward<F>(fn)](const void* p) -> Rows { return fn(*static_cast<const K*>(p)); });
}
// The same with the type taken from an (empty) sample value.
template <class T, class F>
void RegisterType(const T& /*sample*/, std::vector<std::string> headers, F&& fn) {
  RegisterType<T>(std::move(headers), std::forward<F>(fn));
}

// Whether the value's type had a renderer, and the failure.
struct RenderOutcome {
  bool handled = false;
  errs::Error err;
};

// Renders the value with its registered renderer: "table" as a bordered table, "markdown" or
// "md" as a Markdown table. An unregistered type is not handled (no failure); a registered
// type asked for another format fails with "unsupported format for registry: %s".
RenderOutcome RenderRegistered(iox::Writer& w, ValueRef value, std::string_view format);

// What the printers below ask every few thousand elements and members while they write a
// large value as JSON (may be null): its failure ends the writing, nothing is written and the
// failure is returned. A value written before it is first asked is written whole.
using Stop = const std::function<errs::Error()>*;

// One line of compact JSON. An encoding failure is returned and nothing is written.
errs::Error PrintJSONTo(iox::Writer& w, ValueRef value, Stop stop = nullptr);
// JSON indented by two spaces per level, then a line break.
errs::Error PrintPrettyJSONTo(iox::Writer& w, ValueRef value, Stop stop = nullptr);
// The registered table, else the indented JSON.
errs::Error PrintTableTo(iox::Writer& w, ValueRef value, Stop stop = nullptr);
// The registered Markdown table, else the indented JSON between a "```json" line and a "```"
// line.
errs::Error PrintMarkdownTo(iox::Writer& w, ValueRef value, Stop stop = nullptr);

// A bordered table with light box-drawing lines. Titles are upper-cased with underscores
// (and dots not between digits) turned into spaces; body cells pass through SanitizeTerminal.
// Rows may be shorter or longer than the titles; a cell with line breaks spans several lines.
// Nothing is written when there is no column at all.
errs::Error RenderTableTo(iox::Writer& w, const std::vector<std::string>& headers, const Rows& rows);
// A Markdown pipe table: rows cut or padded to the titles, "|" escaped as "\|". Nothing is
// written without titles.
errs::Error RenderMarkdownTable(iox::Writer& w, const std::vector<std::string>& headers, const Rows& rows);
// A text made safe for a cell of a Markdown pipe table: "|" written as "\|", which renders as
// "|" instead of ending the cell.
std::string EscapeMarkdownCell(std::string_view cell);

// The text without terminal control sequences (CSI and colour sequences, operating-system
// commands ended by a bell), without other C0 control characters except tab and line feed
// (carriage return included: it lets a text overwrite what was printed before it), without
// DEL and the C1 controls U+0080 to U+009F (U+009B alone starts a control sequence on many
// terminals), and with invalid UTF-8 bytes as U+FFFD.
std::string SanitizeTerminal(std::string_view text);

}  // namespace vantor::output
