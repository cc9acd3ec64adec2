// The JSON writer, byte for byte the tool's encoding: compact and indented forms, its string
// escaping (HTML characters, U+2028/U+2029, invalid UTF-8), its number form for doubles, and an
// encoder that ends each value with a newline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::iox {
class Writer;
}

namespace vantor::jsonx {

// How the writer spells texts. The defaults are the tool's encoding.
struct EncodeOptions {
  // "<", ">" and "&" inside strings as \u003c, \u003e and \u0026.
  bool escape_html = true;
  // Each byte that is not part of valid UTF-8 as the character U+FFFD written as itself (its
  // three bytes EF BF BD) rather than as the escape \ufffd: for bytes that are hashed and
  // must read back to the same text in any JSON reader.
  bool raw_replacement = false;
  // Objects written with their members in the order SortKeys gives them (of repeated keys the
  // last), leaving out each member whose value is empty for omission (null, false, a zero
  // number, "" or []), at every depth; array elements are all written. A member whose value is
  // an object is always written, as {} when it is or becomes empty. The value itself is not
  // changed.
  bool sorted_without_empty = false;
  // Asked every few thousand elements and members while a large value is written (may be
  // null): once it fails, the writing ends there and what was written is incomplete, so the
  // caller, asking it again, drops it.
  const std::function<errs::Error()>* stop = nullptr;
};

// The compact encoding. With escape_html, "<", ">" and "&" inside
// strings are written \u003c, \u003e and \u0026 (the default; false leaves them as they are).
std::string Marshal(const Value& v, bool escape_html = true);
void AppendMarshal(std::string& out, const Value& v, bool escape_html = true);
std::string Marshal(const Value& v, const EncodeOptions& options);

// The indented encoding: each element and member on its own line
// starting with prefix and one indent per level, "key": value, empty arrays and objects as
// [] and {}, no newline at the end.
std::string MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent, bool escape_html = true);
std::string MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent,
                          const EncodeOptions& options);

// A text as a JSON string with the tool's escaping: \" \\ \b \f \n \r \t, other control
// characters as \u00XX, U+2028/U+2029 as \u2028/\u2029, each byte of invalid UTF-8 as
// \ufffd, and with escape_html the HTML characters as above.
std::string Quote(std::string_view s, bool escape_html = true);
void AppendQuoted(std::string& out, std::string_view s, bool escape_html = true);
void AppendQuoted(std::string& out, std::string_view s, const EncodeOptions& options);

// A double as JSON text: shortest round trip, plain decimal from 1e-6 up to 1e21
// ("2", "0.1", "100000000000000000000"), exponent form outside ("1e-7", "1e+21"), "-0" for
// negative zero. NaN and infinities give "" (they have no JSON form).
std::string FormatFloat(double d);

// The JSON text without white space outside strings; strings are kept
// byte for byte, apart from "<", ">", "&", U+2028 and U+2029 when escape_html is set. A text
// that is not one JSON value fails with the reader's syntax error.
errs::Result<std::string> Compact(std::string_view src, bool escape_html = false);

// The JSON text indented: leading white space dropped, trailing white space kept.
errs::Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent);

// A stream encoder: each Encode writes one value and a newline in a single Write.
class Encoder {
 public:
  explicit Encoder(iox::Writer& w) : w_(&w) {}
  void SetEscapeHTML(bool on) { escape_html_ = on; }
  void SetIndent(std::string_view prefix, std::string_view indent);
  errs::Error Encode(const Value& v) const;

 private:
  iox::Writer* w_;
  bool escape_html_ = true;
  bool indented_ = false;
  std::string prefix_, indent_;
};

// What Encoder.Encode writes, as a text: the compact encoding and a newline.
std::string EncodeLine(const Value& v, bool escape_html = true);

// An array written one element at a time, each element encoded when it is added, so a long
// list is held as its text rather than as values. The text (what Marshal, or with an indent
// MarshalIndent, writes for the array of every element added; "[]" for none) is kept in
// parts of about 64 KiB, so it grows without being copied.
class ArrayEncoder {
 public:
  // The size of a part: a writer that flushes once this much is held writes whole parts.
  static constexpr size_t kPartSize = 64 << 10;

  // The compact encoding.
  ArrayEncoder() = default;
  explicit ArrayEncoder(const EncodeOptions& options) : options_(options) {}
  // The indented encoding.
  ArrayEncoder(std::string_view prefix, std::string_view indent, const EncodeOptions& options = {});
  void Add(const Value& v);
  size_t size() const { return count_; }
  // The bytes of text it holds.
  size_t Held() const;
  // Writes the text so far and drops it: the array goes on with the next Add, and WriteTo
  // writes the rest. A long array so written out part by part is never held whole.
  errs::Error Flush(iox::Writer& w);
  // Writes the array's text and then tail, one Write a part; the encoder starts again empty.
  errs::Error WriteTo(iox::Writer& w, std::string_view tail = "");

 private:
  std::string& part();

  std::vector<std::string> parts_;
  size_t last_len_ = 0;  // the bytes written to the last part; the rest of it is room
  size_t count_ = 0;
  bool opened_ = false;  // "[" is written
  bool indented_ = false;
  std::string prefix_, indent_;
  EncodeOptions options_;
  std::vector<uint32_t> order_;  // scratch of the sorted form
  std::vector<uint64_t> prefixes_;
};

}  // namespace vantor::jsonx
