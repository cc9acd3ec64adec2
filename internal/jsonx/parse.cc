#include "internal/jsonx/parse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "internal/jsonx/scan.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::jsonx {

const errs::Error ErrEOF = errs::New("EOF");
const errs::Error ErrUnexpectedEOF = errs::New("unexpected EOF");

namespace detail {
// Fills a null value in place, so the reader writes each text straight where it stays.
struct ValueAccess {
  static std::string& MakeString(Value& v) {
    new (&v.s_) std::string();
    v.kind_ = Kind::kString;
    return v.s_;
  }
  static void MakeNumber(Value& v, std::string_view text) {
    new (&v.s_) std::string(text);
    v.kind_ = Kind::kNumber;
  }
};
}  // namespace detail

namespace {

constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the string whose text starts at body ends: the offset of its closing quote, found
// from `from` on (a quote behind an odd number of backslashes is escaped), or n.
size_t rawStringEnd(const char* s, size_t body, size_t from, size_t n) {
  for (size_t i = from; i < n;) {
    const void* q = std::memchr(s + i, '"', n - i);
    if (!q) return n;
    const size_t at = static_cast<size_t>(static_cast<const char*>(q) - s);
    size_t k = at;
    while (k > body && s[k - 1] == '\\') --k;
    if ((at - k) % 2 == 0) return at;
    i = at + 1;
  }
  return n;
}

// The byte as a character in single quotes, with the %q escapes inside.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  textx::AppendRune(rune, c);
  std::string q = textx::Quote(rune);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// One pass over the text: checks the grammar and, when building, makes the value.
class Parser {
 public:
  Parser(std::string_view s, size_t pos, bool build, bool stream, size_t room = SIZE_MAX,
         const std::function<errs::Error()>* stop = nullptr)
      : s_(s), n_(s.size()), pos_(pos), build_(build), stream_(stream), room_(room), limit_(room), stop_(stop) {}

  // Reads one value at the current position (white space first).
  errs::Error ParseValue(Value* result);
  size_t pos() const { return pos_; }
  void SkipSpace() {
    while (pos_ < n_ && isSpace(s_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= n_; }
  errs::Error Syntax(size_t index, std::string_view context) const {
    return errs::Make<SyntaxError>(
        "invalid character " + quoteChar(static_cast<unsigned char>(s_[index])) + " " + std::string(context),
        static_cast<int64_t>(index + 1));
  }

 private:
  // An open container: its elements gather in the scratch list of its depth and become its
  // value, allocated at its exact size, when it closes.
  struct Frame {
    size_t offset;  // the source offset of the container
    bool object;
  };

  // The input ended where a value still needed more.
  errs::Error eofGeneral() const {
    if (stream_) return ErrUnexpectedEOF;
    return errs::Make<SyntaxError>("unexpected end of JSON input", static_cast<int64_t>(n_));
  }
  // The input ended inside a token: report what a space there would be.
  errs::Error eofIn(std::string_view context) const {
    if (stream_) return ErrUnexpectedEOF;
    return errs::Make<SyntaxError>("invalid character ' ' " + std::string(context), static_cast<int64_t>(n_));
  }

  errs::Error parseString(std::string* out);
  errs::Error parseKey(size_t depth);
  // Where the value being completed goes (nullptr when not building): the top-level result,
  // the member whose key was read last, or a new element of the open array.
  Value* place(const std::vector<Frame>& stack, Value* result);
  errs::Error parseLiteral(std::string_view word);
  errs::Error parseNumber();
  errs::Error hex4(size_t at, uint32_t* r) const;
  // Takes the room of one more value (or, with the value, of a member's key) from what is
  // left, or fails where the value starts when too little is left.
  errs::Error take(size_t bytes) {
    if (room_ < bytes) return errs::Make<TooLargeError>(limit_, static_cast<int64_t>(pos_ + 1));
    room_ -= bytes;
    if (stop_ != nullptr && (++taken_ & (kStopEvery - 1)) == 0) return (*stop_)();
    return {};
  }
  // How many values go by between two questions to stop_.
  static constexpr size_t kStopEvery = 4096;
  // How many bytes of one string go by between two questions to stop_.
  static constexpr size_t kStopPiece = size_t{1} << 20;

  std::string_view s_;
  size_t n_;
  size_t pos_;
  bool build_;
  bool stream_;
  size_t room_;   // the room the values still may take, in bytes
  size_t limit_;  // all of it
  const std::function<errs::Error()>* stop_;  // asked now and then whether to go on; may be null
  size_t taken_ = 0;                          // values and members taken so far
  // The elements of the open containers, by depth; kept between containers for their room.
  std::vector<Value::Object> members_;
  std::vector<Value::Array> items_;
};

errs::Error Parser::hex4(size_t at, uint32_t* r) const {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (at + k >= n_) return eofIn("in \\u hexadecimal character escape");
    int h = hexValue(s_[at + k]);
    if (h < 0) return Syntax(at + k, "in \\u hexadecimal character escape");
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *r = v;
  return {};
}

errs::Error Parser::parseString(std::string* out) {
  size_t i = pos_ + 1;
  size_t start = i;
  // A string that is not one plain run is built piece by piece: it gets the room of its raw
  // text first, which escapes only shorten, rather than doubling its room as it grows.
  bool sized = false;
  auto size = [&] {
    if (sized) return;
    sized = true;
    out->reserve(rawStringEnd(s_.data(), pos_ + 1, i, n_) - (pos_ + 1));
  };
  for (;;) {
    // A long plain run (a large base64 text) is scanned a piece at a time, stop asked between
    // two pieces.
    const size_t piece_end = stop_ != nullptr && n_ - i > kStopPiece ? i + kStopPiece : n_;
    i = detail::PlainRunEnd(s_.data(), i, piece_end, false);
    if (i == piece_end && piece_end < n_) {
      // The text so far is copied with each piece, rather than all of it in one go at the end.
      if (out) {
        size();
        out->append(s_.data() + start, i - start);
        start = i;
      }
      if (auto err = (*stop_)()) return err;
      continue;
    }
    if (i >= n_) return eofGeneral();
    auto b = static_cast<unsigned char>(s_[i]);
    if (b == '"') {
      if (out) out->append(s_.data() + start, i - start);
      pos_ = i + 1;
      return {};
    }
    if (b < 0x20) return Syntax(i, "in string literal");
    if (b >= 0x80) {
      textx::DecodedRune d = textx::DecodeRune(s_.substr(i));
      if (d.invalid) {
        if (out) {
          size();
          out->append(s_.data() + start, i - start);
          out->append("\xEF\xBF\xBD");
        }
        start = ++i;
      } else {
        i += d.size;
      }
      continue;
    }
    // A backslash escape.
    if (out) {
      size();
      out->append(s_.data() + start, i - start);
    }
    if (i + 1 >= n_) return eofIn("in string escape code");
    char e = s_[i + 1];
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/': plain = e; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return Syntax(i + 1, "in string escape code");
    }
    if (plain) {
      if (out) *out += plain;
      i += 2;
      start = i;
      continue;
    }
    uint32_t r = 0;
    if (auto err = hex4(i + 2, &r)) return err;
    i += 6;
    if (r >= 0xD800 && r < 0xE000) {
      // A high surrogate followed by an escaped low one makes one character; any other
      // surrogate stands for U+FFFD and the escape after it is read on its own.
      uint32_t low = 0;
      bool paired = false;
      if (r < 0xDC00 && i + 6 <= n_ && s_[i] == '\\' && s_[i + 1] == 'u') {
        int h0 = hexValue(s_[i + 2]), h1 = hexValue(s_[i + 3]), h2 = hexValue(s_[i + 4]), h3 = hexValue(s_[i + 5]);
        if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
          low = static_cast<uint32_t>((h0 << 12) | (h1 << 8) | (h2 << 4) | h3);
          paired = low >= 0xDC00 && low < 0xE000;
        }
      }
      if (paired) {
        r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
        i += 6;
      } else {
        r = 0xFFFD;
      }
    }
    if (out) textx::AppendRune(*out, r);
    start = i;
  }
}

errs::Error Parser::parseKey(size_t depth) {
  if (auto err = take(sizeof(Member) - sizeof(Value))) return err;
  if (auto err = parseString(build_ ? &members_[depth].emplace_back().key : nullptr)) return err;
  SkipSpace();
  if (pos_ >= n_) return eofGeneral();
  if (s_[pos_] != ':') return Syntax(pos_, "after object key");
  ++pos_;
  return {};
}

errs::Error Parser::parseLiteral(std::string_view word) {
  for (size_t k = 1; k < word.size(); ++k) {
    size_t at = pos_ + k;
    if (at >= n_ || s_[at] != word[k]) {
      std::string context = "in literal " + std::string(word) + " (expecting '" + word[k] + "')";
      if (at >= n_) return eofIn(context);
      return Syntax(at, context);
    }
  }
  pos_ += word.size();
  return {};
}

errs::Error Parser::parseNumber() {
  size_t i = pos_;
  if (s_[i] == '-') {
    ++i;
    if (i >= n_) return eofIn("in numeric literal");
    if (!isDigit(s_[i])) return Syntax(i, "in numeric literal");
  }
  if (s_[i] == '0') {
    ++i;
  } else {
    while (i < n_ && isDigit(s_[i])) ++i;
  }
  if (i < n_ && s_[i] == '.') {
    ++i;
    if (i >= n_) return eofIn("after decimal point in numeric literal");
    if (!isDigit(s_[i])) return Syntax(i, "after decimal point in numeric literal");
    while (i < n_ && isDigit(s_[i])) ++i;
  }
  if (i < n_ && (s_[i] == 'e' || s_[i] == 'E')) {
    ++i;
    if (i < n_ && (s_[i] == '+' || s_[i] == '-')) ++i;
    if (i >= n_) return eofIn("in exponent of numeric literal");
    if (!isDigit(s_[i])) return Syntax(i, "in exponent of numeric literal");
    while (i < n_ && isDigit(s_[i])) ++i;
  }
  pos_ = i;
  return {};
}

Value* Parser::place(const std::vector<Frame>& stack, Value* result) {
  if (!build_) return nullptr;
  if (stack.empty()) {
    *result = Value();
    return result;
  }
  const size_t depth = stack.size() - 1;
  if (stack.back().object) return &members_[depth].back().value;
  return &items_[depth].emplace_back();
}

errs::Error Parser::ParseValue(Value* result) {
  std::vector<Frame> stack;
  for (;;) {
    // At the beginning of a value.
    SkipSpace();
    if (pos_ >= n_) return eofGeneral();
    if (auto err = take(sizeof(Value))) return err;
    size_t start = pos_;
    char c = s_[pos_];
    Value* out = nullptr;
    switch (c) {
      case '{':
      case '[': {
        if (stack.size() >= kMaxDepth) return Syntax(pos_, "exceeded max depth");
        bool object = c == '{';
        ++pos_;
        SkipSpace();
        if (pos_ >= n_) return eofGeneral();
        char d = s_[pos_];
        if (d == (object ? '}' : ']')) {
          ++pos_;
          if ((out = place(stack, result))) *out = object ? Value(Value::Object{}) : Value(Value::Array{});
          break;
        }
        stack.push_back(Frame{start + 1, object});
        if (build_ && members_.size() < stack.size()) {
          members_.resize(stack.size());
          items_.resize(stack.size());
        }
        if (object) {
          if (d != '"') return Syntax(pos_, "looking for beginning of object key string");
          if (auto err = parseKey(stack.size() - 1)) return err;
        }
        continue;
      }
      case '"':
        out = place(stack, result);
        if (auto err = parseString(out ? &detail::ValueAccess::MakeString(*out) : nullptr)) return err;
        break;
      case 't':
        if (auto err = parseLiteral("true")) return err;
        if ((out = place(stack, result))) *out = Value(true);
        break;
      case 'f':
        if (auto err = parseLiteral("false")) return err;
        if ((out = place(stack, result))) *out = Value(false);
        break;
      case 'n':
        if (auto err = parseLiteral("null")) return err;
        out = place(stack, result);
        break;
      default:
        if (c != '-' && !isDigit(c)) return Syntax(pos_, "looking for beginning of value");
        if (auto err = parseNumber()) return err;
        if ((out = place(stack, result))) detail::ValueAccess::MakeNumber(*out, s_.substr(start, pos_ - start));
        break;
    }
    if (out) out->set_source_offset(start + 1);

    // A value is complete: read what follows it in its container.
    for (;;) {
      if (stack.empty()) return {};
      const Frame& f = stack.back();
      const size_t depth = stack.size() - 1;
      SkipSpace();
      if (pos_ >= n_) return eofGeneral();
      char d = s_[pos_];
      if (d == ',') {
        ++pos_;
        if (f.object) {
          SkipSpace();
          if (pos_ >= n_) return eofGeneral();
          if (s_[pos_] != '"') return Syntax(pos_, "looking for beginning of object key string");
          if (auto err = parseKey(depth)) return err;
        }
        break;
      }
      if (d == (f.object ? '}' : ']')) {
        ++pos_;
        const Frame closed = f;
        stack.pop_back();
        if (Value* container = place(stack, result)) {
          if (closed.object) {
            Value::Object& m = members_[depth];
            *container = Value(Value::Object(std::make_move_iterator(m.begin()), std::make_move_iterator(m.end())));
            m.clear();
          } else {
            Value::Array& a = items_[depth];
            *container = Value(Value::Array(std::make_move_iterator(a.begin()), std::make_move_iterator(a.end())));
            a.clear();
          }
          container->set_source_offset(closed.offset);
        }
        continue;
      }
      return Syntax(pos_, f.object ? "after object key:value pair" : "after array element");
    }
  }
}

errs::Error parseWhole(std::string_view data, bool build, Value* out,
                       const std::function<errs::Error()>* stop = nullptr) {
  Parser p(data, 0, build, false, SIZE_MAX, stop);
  if (auto err = p.ParseValue(out)) return err;
  p.SkipSpace();
  if (!p.AtEnd()) return p.Syntax(p.pos(), "after top-level value");
  return {};
}

// The end of the valid JSON value that starts at i (bounded by the text's size).
size_t skipValue(std::string_view s, size_t i) {
  size_t n = s.size();
  auto skipString = [&](size_t j) {
    ++j;
    while (j < n && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
    return j < n ? j + 1 : n;
  };
  char c = s[i];
  if (c == '"') return skipString(i);
  if (c == '{' || c == '[') {
    int depth = 0;
    size_t j = i;
    while (j < n) {
      char d = s[j];
      if (d == '"') {
        j = skipString(j);
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == 't' || c == 'n') return std::min(n, i + 4);
  if (c == 'f') return std::min(n, i + 5);
  size_t j = i;
  while (j < n && (isDigit(s[j]) || s[j] == '-' || s[j] == '+' || s[j] == '.' || s[j] == 'e' || s[j] == 'E')) ++j;
  return j;
}

}  // namespace

errs::Result<Value> Parse(std::string_view data) {
  Value v;
  if (auto err = parseWhole(data, true, &v)) return err;
  return v;
}

errs::Result<Value> Parse(std::string_view data, const std::function<errs::Error()>& stop) {
  Value v;
  if (auto err = parseWhole(data, true, &v, stop ? &stop : nullptr)) return err;
  return v;
}

errs::Error CheckValid(std::string_view data) { return parseWhole(data, false, nullptr); }

std::string TooLargeError::Message() const {
  return textx::Sprintf("json: value too large to decode (over %d bytes of values)", limit_);
}

std::string_view SourceText(std::string_view source, const Value& v) {
  size_t off = v.source_offset();
  if (off == 0 || off > source.size()) return {};
  size_t start = off - 1;
  char c = source[start];
  bool fits = false;
  switch (v.kind()) {
    case Kind::kNull: fits = c == 'n'; break;
    case Kind::kBool: fits = c == (v.bool_value() ? 't' : 'f'); break;
    case Kind::kNumber: fits = c == '-' || isDigit(c); break;
    case Kind::kString: fits = c == '"'; break;
    case Kind::kArray: fits = c == '['; break;
    case Kind::kObject: fits = c == '{'; break;
    case Kind::kRaw: fits = false; break;
  }
  if (!fits) return {};
  return source.substr(start, skipValue(source, start) - start);
}

errs::Result<Value> Decoder::Decode() {
  if (err_) return err_;
  size_t i = pos_;
  while (i < data_.size() && isSpace(data_[i])) ++i;
  if (i >= data_.size()) {
    pos_ = i;
    err_ = ErrEOF;
    return err_;
  }
  Parser p(data_, pos_, true, true, room_, stop_ ? &stop_ : nullptr);
  Value v;
  if (auto err = p.ParseValue(&v)) {
    err_ = err;
    return err_;
  }
  pos_ = p.pos();
  return v;
}

bool Decoder::More() const {
  size_t i = pos_;
  while (i < data_.size() && isSpace(data_[i])) ++i;
  return i < data_.size() && data_[i] != ']' && data_[i] != '}';
}

}  // namespace vantor::jsonx
