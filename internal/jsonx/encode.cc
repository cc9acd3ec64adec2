#include "internal/jsonx/encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "internal/iox/pages.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/scan.h"
#include "internal/jsonx/skim.h"
#include "internal/textx/hex.h"
#include "internal/textx/utf8.h"

namespace vantor::jsonx {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The index after the closing quote of the valid JSON string token starting at src[i] (the
// opening quote).
size_t stringTokenEnd(std::string_view src, size_t i) { return std::min(SkimString(src, i), src.size()); }

// Compacts text already known to be one valid JSON value (trailing white space
// allowed): white space outside strings dropped, strings kept byte for byte apart from the
// HTML characters and U+2028/U+2029 when escape_html is set.
void appendCompactValid(std::string& out, std::string_view src, bool escape_html) {
  size_t i = 0, n = src.size();
  while (i < n) {
    char c = src[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c != '"') {
      out += c;
      ++i;
      continue;
    }
    if (!escape_html) {
      const size_t end = stringTokenEnd(src, i);
      out.append(src.data() + i, end - i);
      i = end;
      continue;
    }
    // A string with HTML escaping: copy runs, escape what compacting escapes.
    out += '"';
    size_t start = ++i;
    while (i < n) {
      auto b = static_cast<unsigned char>(src[i]);
      if (b == '\\') {
        i += 2;
        continue;
      }
      if (b == '"') break;
      if (b == '<' || b == '>' || b == '&') {
        out.append(src.data() + start, i - start);
        out += "\\u00";
        textx::AppendHexByte(out, b);
        start = ++i;
        continue;
      }
      if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(src[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(src[i + 2]) & ~1u) == 0xA8) {
        out.append(src.data() + start, i - start);
        out += "\\u202";
        out += textx::HexDigit(static_cast<unsigned char>(src[i + 2]));
        i += 3;
        start = i;
        continue;
      }
      ++i;
    }
    out.append(src.data() + start, i - start);
    out += '"';
    ++i;
  }
}

struct IndentStyle {
  std::string_view prefix, indent;
};

// Text written onto the end of a string. The string is lengthened ahead of the writing, its
// new bytes zero-filled, and cut back to what was written when the writing ends: each piece
// is a copy into room already there rather than a call that grows the string.
class textOut {
 public:
  explicit textOut(std::string& s) : s_(s), len_(s.size()) {}
  // Writes after the first *len bytes of s, the bytes past them being room; at the end *len
  // gets the length written and s keeps its size, so that its room is not filled again by
  // the next writer of it.
  textOut(std::string& s, size_t* len) : s_(s), len_(*len), len_out_(len) {}
  ~textOut() {
    if (len_out_) {
      *len_out_ = len_;
    } else {
      s_.resize(len_);
    }
  }
  textOut(const textOut&) = delete;
  textOut& operator=(const textOut&) = delete;

  // Room for k bytes at the end, counted as written.
  [[gnu::always_inline]] char* Room(size_t k) {
    if (s_.size() - len_ < k) grow(k);
    char* p = s_.data() + len_;
    len_ += k;
    return p;
  }
  [[gnu::always_inline]] void Put(char c) { *Room(1) = c; }
  [[gnu::always_inline]] void Put(std::string_view t) {
    if (!t.empty()) std::memcpy(Room(t.size()), t.data(), t.size());
  }
  size_t size() const { return len_; }
  // Forgets what was written after the first n bytes.
  void Cut(size_t n) { len_ = n; }
  // The string holding exactly what was written, for a writer of its own; Sync after it.
  std::string& Whole() {
    s_.resize(len_);
    return s_;
  }
  void Sync() { len_ = s_.size(); }
  // Whether the writing is to end: options.stop asked every few thousand elements and
  // members, and true for good once it failed.
  bool Stopped(const EncodeOptions& options) {
    if (stopped_) return true;
    if (options.stop == nullptr || (++ticks_ & (kStopEvery - 1)) != 0) return false;
    stopped_ = static_cast<bool>((*options.stop)());
    return stopped_;
  }

 private:
  static constexpr size_t kStopEvery = 4096;

  [[gnu::noinline]] void grow(size_t k) {
    // Some room beyond this piece (up to 1 KiB), so small pieces do not each lengthen it.
    s_.resize(len_ + k + std::min<size_t>(std::max<size_t>(len_, 32), 1024));
  }

  std::string& s_;
  size_t len_;
  size_t* len_out_ = nullptr;
  size_t ticks_ = 0;
  bool stopped_ = false;
};

void appendNewline(textOut& out, std::string_view prefix, std::string_view indent, int depth) {
  out.Put('\n');
  out.Put(prefix);
  for (int i = 0; i < depth; ++i) out.Put(indent);
}

// Indents one valid JSON value (no trailing white space), starting at depth.
void appendIndentValid(textOut& out, std::string_view src, std::string_view prefix, std::string_view indent,
                       int depth) {
  size_t i = 0, n = src.size();
  while (i < n) {
    char c = src[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r': ++i; break;
      case '"': {
        const size_t end = stringTokenEnd(src, i);
        out.Put(src.substr(i, end - i));
        i = end;
        break;
      }
      case '{':
      case '[': {
        size_t j = i + 1;
        while (j < n && isSpace(src[j])) ++j;
        out.Put(c);
        if (j < n && src[j] == (c == '{' ? '}' : ']')) {
          out.Put(src[j]);
          i = j + 1;
        } else {
          ++depth;
          appendNewline(out, prefix, indent, depth);
          i = j;
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        appendNewline(out, prefix, indent, depth);
        out.Put(c);
        ++i;
        break;
      case ',':
        out.Put(',');
        appendNewline(out, prefix, indent, depth);
        ++i;
        break;
      case ':':
        out.Put(": ");
        ++i;
        break;
      default:
        out.Put(c);
        ++i;
        break;
    }
  }
}

void appendQuoted(textOut& out, std::string_view s, const EncodeOptions& options);

// Room for the key orders of the objects being written in the sorted form, one after the
// other (an object's order stays while its members are written).
struct KeyScratch {
  std::vector<uint32_t>& order;
  std::vector<uint64_t>& prefix;
  size_t top = 0;  // in use below this
};

// Writes v as it is, or with sorted set in the sorted form (EncodeOptions::sorted_without_empty:
// object members in key order, the last of repeated keys, members whose values are empty for
// omission left out, objects kept). Returns true when sorted is set and what was written is
// empty for omission.
bool appendValue(textOut& out, const Value& v, const EncodeOptions& options, const IndentStyle* style, int depth,
                 KeyScratch* sorted) {
  const bool escape_html = options.escape_html;
  switch (v.kind()) {
    case Kind::kNull: out.Put("null"); return sorted && v.IsEmptyForOmit();
    case Kind::kBool:
      out.Put(v.bool_value() ? std::string_view("true") : std::string_view("false"));
      return sorted && v.IsEmptyForOmit();
    case Kind::kNumber: out.Put(v.number_text()); return sorted && v.IsEmptyForOmit();
    case Kind::kString: appendQuoted(out, v.string_value(), options); return sorted && v.IsEmptyForOmit();
    case Kind::kRaw: {
      if (style) {
        std::string compact;
        appendCompactValid(compact, v.raw_text(), escape_html);
        appendIndentValid(out, compact, style->prefix, style->indent, depth);
      } else {
        appendCompactValid(out.Whole(), v.raw_text(), escape_html);
        out.Sync();
      }
      return sorted && v.IsEmptyForOmit();
    }
    case Kind::kArray: {
      const auto& items = v.items();
      if (items.empty()) {
        out.Put("[]");
        return sorted != nullptr;
      }
      out.Put('[');
      for (size_t i = 0; i < items.size(); ++i) {
        if (out.Stopped(options)) break;
        if (i) out.Put(',');
        if (style) appendNewline(out, style->prefix, style->indent, depth + 1);
        appendValue(out, items[i], options, style, depth + 1, sorted);
      }
      if (style) appendNewline(out, style->prefix, style->indent, depth);
      out.Put(']');
      return false;
    }
    case Kind::kObject: {
      const auto& members = v.members();
      const size_t n = members.size();
      if (n == 0) {
        out.Put("{}");
        return false;
      }
      // The members' order: as they are, or by key (unless they are already rising).
      const size_t base = sorted ? sorted->top : 0;
      bool rising = true;
      if (sorted && n > 1) {
        if (sorted->order.size() < base + n) {
          sorted->order.resize(base + n);
          sorted->prefix.resize(base + n);
        }
        sorted->top = base + n;
        rising = detail::KeyOrder(members, sorted->order.data() + base, sorted->prefix.data() + base);
      }
      const size_t open = out.size();
      out.Put('{');
      size_t written = 0;
      for (size_t k = 0; k < n; ++k) {
        if (out.Stopped(options)) break;
        const size_t at = rising ? k : sorted->order[base + k];
        const Member& m = members[at];
        // Of repeated keys (adjacent in this order) the last one counts.
        if (!rising && k + 1 < n && members[sorted->order[base + k + 1]].key == m.key) continue;
        const size_t mark = out.size();
        if (written) out.Put(',');
        if (style) appendNewline(out, style->prefix, style->indent, depth + 1);
        appendQuoted(out, m.key, options);
        out.Put(style ? std::string_view(": ") : std::string_view(":"));
        if (appendValue(out, m.value, options, style, depth + 1, sorted)) {
          out.Cut(mark);
          continue;
        }
        ++written;
      }
      if (sorted) sorted->top = base;
      if (written == 0) {
        // Every member was left out: the object stays, empty.
        out.Cut(open);
        out.Put("{}");
        return false;
      }
      if (style) appendNewline(out, style->prefix, style->indent, depth);
      out.Put('}');
      return false;
    }
  }
  return false;
}

// Writes v in the form the options ask for; order and prefix are the scratch of the sorted form.
void appendAny(textOut& out, const Value& v, const EncodeOptions& options, const IndentStyle* style, int depth,
               std::vector<uint32_t>& order, std::vector<uint64_t>& prefix) {
  KeyScratch scratch{order, prefix};
  appendValue(out, v, options, style, depth, options.sorted_without_empty ? &scratch : nullptr);
}

}  // namespace

namespace {

void appendQuoted(textOut& out, std::string_view s, const EncodeOptions& options) {
  const bool escape_html = options.escape_html;
  size_t start = 0, n = s.size();
  size_t i = detail::PlainRunEnd(s.data(), 0, n, escape_html);
  if (i == n) {
    // Nothing to escape (most texts): the quotes and the text in one step.
    char* p = out.Room(n + 2);
    p[0] = '"';
    if (n) std::memcpy(p + 1, s.data(), n);
    p[n + 1] = '"';
    return;
  }
  out.Put('"');
  while (i < n) {
    i = detail::PlainRunEnd(s.data(), i, n, escape_html);
    if (i == n) break;
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.Put(s.substr(start, i - start));
      switch (b) {
        case '\\':
        case '"':
          out.Put('\\');
          out.Put(static_cast<char>(b));
          break;
        case '\b': out.Put("\\b"); break;
        case '\f': out.Put("\\f"); break;
        case '\n': out.Put("\\n"); break;
        case '\r': out.Put("\\r"); break;
        case '\t': out.Put("\\t"); break;
        default: {
          char* p = out.Room(6);
          std::memcpy(p, "\\u00", 4);
          p[4] = textx::HexDigit(b >> 4);
          p[5] = textx::HexDigit(b);
          break;
        }
      }
      start = ++i;
      continue;
    }
    textx::DecodedRune d = textx::DecodeRune(s.substr(i));
    if (d.invalid) {
      out.Put(s.substr(start, i - start));
      out.Put(options.raw_replacement ? std::string_view("\xEF\xBF\xBD") : std::string_view("\\ufffd"));
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.Put(s.substr(start, i - start));
      out.Put("\\u202");
      out.Put(textx::HexDigit(d.rune));
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.Put(s.substr(start, n - start));
  out.Put('"');
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  AppendQuoted(out, s, EncodeOptions{.escape_html = escape_html});
}

void AppendQuoted(std::string& out, std::string_view s, const EncodeOptions& options) {
  textOut o(out);
  appendQuoted(o, s, options);
}

std::string Quote(std::string_view s, bool escape_html) {
  std::string out;
  AppendQuoted(out, s, escape_html);
  return out;
}

std::string FormatFloat(double d) {
  if (!std::isfinite(d)) return "";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf holds [-]D[.DDD]e(+|-)XX with the shortest digits that read back exactly.
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  digits.reserve(epos);
  for (size_t i = 0; i < epos; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  int exp = 0;
  std::string_view xs = sci.substr(epos + 1);
  bool xneg = xs[0] == '-';
  std::from_chars(xs.data() + 1, xs.data() + xs.size(), exp);
  if (xneg) exp = -exp;

  std::string out;
  if (neg) out += '-';
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ax = exp < 0 ? -exp : exp;
    // A one-digit exponent is padded to two ("1e+21" needs none) and then turns e-07 into
    // e-7; positive exponents here are at least 21.
    out += std::to_string(ax);
    return out;
  }
  int nd = static_cast<int>(digits.size());
  int dp = digits == "0" ? 1 : exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out += '.';
    out.append(digits, static_cast<size_t>(dp), std::string::npos);
  }
  return out;
}

void AppendMarshal(std::string& out, const Value& v, bool escape_html) {
  textOut o(out);
  appendValue(o, v, EncodeOptions{.escape_html = escape_html}, nullptr, 0, nullptr);
}

std::string Marshal(const Value& v, bool escape_html) { return Marshal(v, EncodeOptions{.escape_html = escape_html}); }

std::string Marshal(const Value& v, const EncodeOptions& options) {
  std::string out;
  {
    textOut o(out);
    std::vector<uint32_t> order;
    std::vector<uint64_t> prefix;
    appendAny(o, v, options, nullptr, 0, order, prefix);
  }
  return out;
}

std::string MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent, bool escape_html) {
  return MarshalIndent(v, prefix, indent, EncodeOptions{.escape_html = escape_html});
}

std::string MarshalIndent(const Value& v, std::string_view prefix, std::string_view indent,
                          const EncodeOptions& options) {
  std::string out;
  {
    textOut o(out);
    IndentStyle style{prefix, indent};
    std::vector<uint32_t> order;
    std::vector<uint64_t> prefixes;
    appendAny(o, v, options, &style, 0, order, prefixes);
  }
  return out;
}

errs::Result<std::string> Compact(std::string_view src, bool escape_html) {
  if (auto err = CheckValid(src)) return err;
  std::string out;
  out.reserve(src.size());
  appendCompactValid(out, src, escape_html);
  return out;
}

errs::Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  if (auto err = CheckValid(src)) return err;
  size_t end = src.size();
  while (end > 0 && isSpace(src[end - 1])) --end;
  std::string out;
  out.reserve(src.size() * 2);
  {
    textOut o(out);
    appendIndentValid(o, src.substr(0, end), prefix, indent, 0);
    o.Put(src.substr(end));
  }
  return out;
}

void Encoder::SetIndent(std::string_view prefix, std::string_view indent) {
  prefix_ = std::string(prefix);
  indent_ = std::string(indent);
  indented_ = !prefix_.empty() || !indent_.empty();
}

errs::Error Encoder::Encode(const Value& v) const {
  std::string out;
  {
    textOut o(out);
    const IndentStyle style{prefix_, indent_};
    appendValue(o, v, EncodeOptions{.escape_html = escape_html_}, indented_ ? &style : nullptr, 0, nullptr);
    o.Put('\n');
  }
  return w_->Write(out);
}

std::string EncodeLine(const Value& v, bool escape_html) {
  std::string out;
  {
    textOut o(out);
    appendValue(o, v, EncodeOptions{.escape_html = escape_html}, nullptr, 0, nullptr);
    o.Put('\n');
  }
  return out;
}

ArrayEncoder::ArrayEncoder(std::string_view prefix, std::string_view indent, const EncodeOptions& options)
    : indented_(true), prefix_(prefix), indent_(indent), options_(options) {}

std::string& ArrayEncoder::part() {
  if (parts_.empty() || last_len_ >= kPartSize) {
    if (!parts_.empty()) {
      std::string& full = parts_.back();
      full.resize(last_len_);
      // A part that grew for a large value would keep up to as much room again unused.
      if (full.capacity() - full.size() > kPartSize / 4) full.shrink_to_fit();
    }
    std::string& next = parts_.emplace_back();
    next.reserve(kPartSize + kPartSize / 4);
    // The part is about to be written whole: its room is made once, for every Add.
    iox::FillPages(next.data(), next.capacity());
    next.resize(next.capacity());
    last_len_ = 0;
    if (!opened_) {
      next[last_len_++] = '[';
      opened_ = true;
    }
  }
  return parts_.back();
}

void ArrayEncoder::Add(const Value& v) {
  textOut out(part(), &last_len_);
  if (count_++) out.Put(',');
  const IndentStyle style{prefix_, indent_};
  if (indented_) appendNewline(out, prefix_, indent_, 1);
  appendAny(out, v, options_, indented_ ? &style : nullptr, indented_ ? 1 : 0, order_, prefixes_);
}

size_t ArrayEncoder::Held() const {
  size_t n = 0;
  for (size_t i = 0; i + 1 < parts_.size(); ++i) n += parts_[i].size();
  return parts_.empty() ? 0 : n + last_len_;
}

errs::Error ArrayEncoder::Flush(iox::Writer& w) {
  if (parts_.empty()) return {};
  parts_.back().resize(last_len_);
  std::vector<std::string> parts;
  parts.swap(parts_);
  last_len_ = 0;
  for (const std::string& p : parts) {
    if (auto err = w.Write(p)) return err;
  }
  return {};
}

errs::Error ArrayEncoder::WriteTo(iox::Writer& w, std::string_view tail) {
  {
    textOut last(part(), &last_len_);
    if (indented_ && count_ > 0) appendNewline(last, prefix_, indent_, 0);
    last.Put(']');
    last.Put(tail);
  }
  count_ = 0;
  opened_ = false;
  return Flush(w);
}

}  // namespace vantor::jsonx
