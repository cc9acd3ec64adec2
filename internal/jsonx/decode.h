// Reading JSON values into the program's records. There is no
// reflection: a record's decoder asks an ObjectReader for each declared field, and the
// reader applies the policy (strict: a key that matches no field is refused; lenient:
// ignored), key matching (exact first, then without regard to case) and the decoder's error
// texts ("json: unknown field \"x\"", "json: cannot unmarshal string into field retries of
// Config (want integer)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/value.h"

namespace vantor::jsonx {

enum class DecodePolicy {
  kStrict,   // a key that matches no declared field fails
  kLenient,  // such keys are ignored
};

// A JSON value of the wrong type for its destination:
//   "json: cannot unmarshal <value> into <record> (want <json type>)" ("into <record>" only when
//   the destination is a record), or inside a record
//   "json: cannot unmarshal <value> into field <field> of <record> (want <json type>)".
// type describes the destination: a record's qualified name ("config.Config"), a list "[]T",
// a map "map[K]V" or a scalar ("string", "bool", "int64", "float64"...); the message names
// the JSON type it takes.
// value names the JSON value: "string", "bool", "array", "object", "number" or, for a
// number that does not fit the destination, "number 1.5".
class UnmarshalTypeError : public errs::ErrorNode {
 public:
  UnmarshalTypeError(std::string value, std::string type, std::string record = {}, std::string field = {})
      : value_(std::move(value)), type_(std::move(type)), record_(std::move(record)), field_(std::move(field)) {}
  std::string Message() const override;
  const std::string& value() const { return value_; }
  const std::string& type() const { return type_; }
  const std::string& record() const { return record_; }
  const std::string& field() const { return field_; }

 private:
  std::string value_, type_, record_, field_;
};

// How a type error names a value: "bool", "string", "array", "object", "number", or with
// number_text "number <text>". (null never fails.)
std::string DescribeValue(const Value& v, bool number_text = false);

// Key matching without regard to case (simple Unicode case folding, for ASCII field
// names): "NAME", "Name" and "name" match the field "name"; so does "\u212a" for "k".
bool KeyMatchesFold(std::string_view key, std::string_view field);

// ---- Values into typed destinations ----
// null leaves a scalar as it is and clears a list or map; a value of another JSON type fails
// with the type error for the type in the comment; a list or map is read to its end and the
// first failure returned. Maps merge into what is there.
errs::Error Decode(const Value& v, std::string* out);                              // string
errs::Error Decode(const Value& v, bool* out);                                     // bool
errs::Error Decode(const Value& v, int* out);                                      // int
errs::Error Decode(const Value& v, int64_t* out);                                  // int64
errs::Error Decode(const Value& v, uint64_t* out);                                 // uint64
errs::Error Decode(const Value& v, double* out);                                   // float64
errs::Error Decode(const Value& v, std::vector<std::string>* out);                 // []string
errs::Error Decode(const Value& v, std::optional<std::vector<std::string>>* out);  // []string, null = absent
errs::Error Decode(const Value& v, std::map<std::string, std::string>* out);       // map[string]string
errs::Error Decode(const Value& v, std::optional<std::map<std::string, std::string>>* out);
errs::Error Decode(const Value& v, Value* out);  // interface{}

// The same as values: the zero value for null.
errs::Result<std::string> AsString(const Value& v);
errs::Result<bool> AsBool(const Value& v);
errs::Result<int64_t> AsInt64(const Value& v);
errs::Result<uint64_t> AsUint64(const Value& v);
errs::Result<double> AsFloat64(const Value& v);
errs::Result<std::vector<std::string>> AsStringList(const Value& v);
errs::Result<std::map<std::string, std::string>> AsStringMap(const Value& v);

// Decodes a text into these destinations: the whole text must be one JSON value (syntax
// errors first), then Decode.
errs::Error Unmarshal(std::string_view data, std::string* out);
errs::Error Unmarshal(std::string_view data, std::vector<std::string>* out);
errs::Error Unmarshal(std::string_view data, std::optional<std::vector<std::string>>* out);
errs::Error Unmarshal(std::string_view data, std::map<std::string, std::string>* out);
errs::Error Unmarshal(std::string_view data, Value* out);

// ---- Records ----

// Reads one JSON object as a record of the type type_name ("config.Config"). A record's
// decoder calls Field or Read for each declared field, then Finish:
//
//   jsonx::ObjectReader r(value, jsonx::DecodePolicy::kStrict, "shared.Money");
//   r.Read("currencyCode", &m.currency_code).ReadQuoted("units", &m.units).Read("nanos", &m.nanos);
//   if (auto err = r.Finish()) return err;
//
// A key matches a field when it is the field's name exactly or, failing that, equal to it
// without regard to case; when several keys match one field, the last one wins.
// Failures are kept and Finish returns the first in input order, unless one was fatal (the
// decoder stops there). The record's fields must have names that differ
// other than by case.
class ObjectReader {
 public:
  // A record at the top of the value being decoded.
  ObjectReader(const Value& value, DecodePolicy policy, std::string_view type_name);
  // A record held in field `field` of the record `parent` reads (directly, or as an element
  // of a list or map there): its errors name the field path from the top ("inner.x").
  ObjectReader(const Value& value, const ObjectReader& parent, std::string_view field, std::string_view type_name);
  // The reader keeps a pointer to the value: it must outlive the reader.
  ObjectReader(Value&&, DecodePolicy, std::string_view) = delete;
  ObjectReader(Value&&, const ObjectReader&, std::string_view, std::string_view) = delete;

  DecodePolicy policy() const { return policy_; }
  bool is_object() const { return value_->is_object(); }
  // JSON null: the record stays as it is (and a pointer to it is cleared).
  bool is_null() const { return value_->is_null(); }

  // The text the value was parsed from, for ReadRaw; nested readers inherit it.
  void SetSource(std::string_view source) { source_ = source; }
  std::string_view source() const { return source_; }

  // The value of the field (the last matching key), claiming every key that matches it;
  // nullptr when absent or when the value is not an object.
  const Value* Field(std::string_view name);

  // Typed fields, with Decode's rules; a failure is kept for Finish. Chainable.
  ObjectReader& Read(std::string_view name, std::string* out);
  ObjectReader& Read(std::string_view name, bool* out);
  ObjectReader& Read(std::string_view name, int* out);
  ObjectReader& Read(std::string_view name, int64_t* out);
  ObjectReader& Read(std::string_view name, uint64_t* out);
  ObjectReader& Read(std::string_view name, double* out);
  ObjectReader& Read(std::string_view name, std::vector<std::string>* out);
  ObjectReader& Read(std::string_view name, std::optional<std::vector<std::string>>* out);
  ObjectReader& Read(std::string_view name, std::map<std::string, std::string>* out);
  ObjectReader& Read(std::string_view name, std::optional<std::map<std::string, std::string>>* out);
  ObjectReader& Read(std::string_view name, Value* out);
  // An integer written inside a JSON string ("units": "12").
  // A bare number fails with "json: invalid use of ,string struct tag, trying to unmarshal
  // unquoted value into int64".
  ObjectReader& ReadQuoted(std::string_view name, int64_t* out);
  ObjectReader& ReadQuoted(std::string_view name, uint64_t* out);
  // The field's text exactly as written (needs SetSource; without it,
  // the value's compact encoding). null is kept as the text null; absent leaves *out.
  ObjectReader& ReadRaw(std::string_view name, Value* out);

  // The type error for field `name` holding `got`, whose destination is described by go_type
  // (see UnmarshalTypeError).
  errs::Error TypeError(std::string_view name, const Value& got, std::string_view go_type,
                        bool number_text = false) const;
  // Keeps a failure that belongs to field `name` (a nested record's Finish, a check of the
  // caller's own). fatal: the decoder stops there, so it wins over the others.
  void Fail(std::string_view name, errs::Error err, bool fatal = false);

  // The failure to report: the value not being an object (or null), a field's
  // failure, or in strict mode `json: unknown field "x"` for a key no field claimed.
  errs::Error Finish() const;

  // The record's name ("Config") and the field path of this record ("" at the top).
  const std::string& record_name() const { return record_; }
  const std::string& path() const { return path_; }

 private:
  struct Failure {
    size_t pos;
    errs::Error err;
  };
  template <class F>
  void eachMatch(std::string_view name, F&& fn);
  template <class F>
  ObjectReader& readTyped(std::string_view name, F&& decode);
  std::string fieldPath(std::string_view name) const;
  size_t positionOf(std::string_view name) const;
  void keep(size_t pos, errs::Error err, bool fatal);

  const Value* value_;
  DecodePolicy policy_;
  std::string type_name_;
  std::string record_;
  std::string path_;
  std::string_view source_;
  std::vector<std::string> folded_;  // folded member keys, made on first use
  std::vector<uint8_t> claimed_;     // per member: 0 unclaimed, 1 claimed by folding, 2 exactly
  std::optional<Failure> saved_, fatal_;
};

// Decodes a text into a record: the whole text must be one JSON value; fill(reader)
// reads the fields; the result is the syntax error or reader.Finish(). A stop, when set, is
// asked every few thousand values while the text is parsed (Parse): its failure is returned
// as it is.
template <class Fill>
errs::Error UnmarshalRecord(std::string_view data, DecodePolicy policy, std::string_view type_name, Fill&& fill,
                            const std::function<errs::Error()>& stop = {}) {
  auto v = Parse(data, stop);
  if (!v.ok()) return v.error();
  ObjectReader r(*v, policy, type_name);
  r.SetSource(data);
  fill(r);
  return r.Finish();
}

// A list of records in field `name` of r: null clears it, anything but an array is the type
// error ("[]" + type_name), each element is read by fill(reader, element) through a reader
// nested under the field; the first element that fails stops the list.
template <class T, class Fill>
void ReadRecordList(ObjectReader& r, std::string_view name, std::string_view type_name, std::vector<T>* out,
                    Fill&& fill) {
  const Value* v = r.Field(name);
  if (v == nullptr) return;
  out->clear();
  if (v->is_null()) return;
  if (!v->is_array()) {
    r.Fail(name, r.TypeError(name, *v, "[]" + std::string(type_name)));
    return;
  }
  out->reserve(v->size());
  for (const Value& item : v->items()) {
    ObjectReader sub(item, r, name, type_name);
    T rec;
    fill(sub, rec);
    if (auto err = sub.Finish()) {
      r.Fail(name, err);
      return;
    }
    out->push_back(std::move(rec));
  }
}

// Turns every number into a double-precision value, as a generic decoder reads
// them; false when one does not fit in a double.
bool NumbersToFloats(Value& v);

// What a value becomes when decoded generically (maps, lists, doubles) and encoded again: every
// object with its keys sorted and each key once (the last one wins, as in a map), every number
// a double-precision value (1.50 writes as 1.5, 1e2 as 100). A number beyond the double range
// fails with the type error ("json: cannot unmarshal number 1e400 (want number in
// range)"); v is then partly converted.
errs::Error ToGeneric(Value& v);

}  // namespace vantor::jsonx
