#include "internal/textx/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "internal/textx/hex.h"
#include "internal/textx/utf8.h"

namespace vantor::textx {
namespace {

struct FmtOptions {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
};

std::string Pad(std::string s, const FmtOptions& sp, bool numeric = false) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    return s.substr(0, sign) + std::string(fill, '0') + s.substr(sign);
  }
  return std::string(fill, ' ') + s;
}

std::string TruncateRunes(const std::string& s, int prec) {
  if (prec < 0) return s;
  size_t i = 0;
  int n = 0;
  while (i < s.size() && n < prec) {
    i += DecodeRune(std::string_view(s).substr(i)).size;
    ++n;
  }
  return s.substr(0, i);
}

std::string IntText(int64_t v, const FmtOptions& sp, int base, bool upper) {
  uint64_t mag = v < 0 ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper) digits = ToUpper(digits);
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) digits.insert(0, sp.prec - digits.size(), '0');
  if (sp.sharp) {
    if (base == 16) digits.insert(0, upper ? "0X" : "0x");
    if (base == 8 && digits[0] != '0') digits.insert(0, "0");
  }
  std::string sign = v < 0 ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  return sign + digits;
}

std::string UintText(uint64_t v, const FmtOptions& sp, int base, bool upper) {
  char buf[72];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string digits(buf, r.ptr);
  if (upper) digits = ToUpper(digits);
  if (sp.prec >= 0 && static_cast<int>(digits.size()) < sp.prec) digits.insert(0, sp.prec - digits.size(), '0');
  if (sp.sharp && base == 16) digits.insert(0, upper ? "0X" : "0x");
  std::string sign = sp.plus ? "+" : sp.space ? " " : "";
  return sign + digits;
}

// Formats a float with a fixed precision for 'f' and 'e'.
std::string FloatFixed(double f, char verb, int prec) {
  char buf[512];
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (std::isnan(f)) return "NaN";
  auto fmt = verb == 'f' || verb == 'F' ? std::chars_format::fixed : std::chars_format::scientific;
  auto r = std::to_chars(buf, buf + sizeof buf, f, fmt, prec);
  std::string s(buf, r.ptr);
  if (fmt == std::chars_format::scientific) {
    // C++ writes at least two exponent digits, as the format wants.
    if (verb == 'E')
      for (auto& c : s)
        if (c == 'e') c = 'E';
  }
  return s;
}

std::string FloatText(double f, char verb, const FmtOptions& sp, int bits) {
  std::string s;
  if (std::isinf(f)) return f < 0 ? "-Inf" : (sp.space && !sp.plus) ? " Inf" : "+Inf";
  if (std::isnan(f)) return sp.plus ? "+NaN" : sp.space ? " NaN" : "NaN";
  switch (verb) {
    case 'f':
    case 'F': s = FloatFixed(f, 'f', sp.prec < 0 ? 6 : sp.prec); break;
    case 'e':
    case 'E': s = FloatFixed(f, verb, sp.prec < 0 ? 6 : sp.prec); break;
    default:  // g, G, v
      if (sp.prec < 0) {
        s = FormatFloatShortest(f, 'g', bits);
      } else {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*g", sp.prec == 0 ? 1 : sp.prec, f);
        s = buf;
      }
      if (verb == 'G')
        for (auto& c : s)
          if (c == 'e') c = 'E';
  }
  if (sp.plus && !s.empty() && s[0] != '-')
    s = "+" + s;
  else if (sp.space && !s.empty() && s[0] != '-')
    s = " " + s;
  return s;
}

std::string TypeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kString: return "string";
    case Arg::Kind::kInt: return "int";
    case Arg::Kind::kUint: return "uint";
    case Arg::Kind::kFloat: return a.float_bits() == 32 ? "float32" : "float64";
    case Arg::Kind::kBool: return "bool";
    case Arg::Kind::kStringList: return "[]string";
    case Arg::Kind::kNil: return "<nil>";
  }
  return "?";
}

std::string PlainValue(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::kString: return a.str();
    case Arg::Kind::kInt: return std::to_string(a.i());
    case Arg::Kind::kUint: return std::to_string(a.u());
    case Arg::Kind::kFloat: return FormatFloatShortest(a.d(), 'g', a.float_bits());
    case Arg::Kind::kBool: return a.i() ? "true" : "false";
    case Arg::Kind::kStringList: return FormatList(a.list());
    case Arg::Kind::kNil: return "<nil>";
  }
  return "";
}

std::string BadVerb(char verb, const Arg& a) {
  if (a.kind() == Arg::Kind::kNil) return std::string("%!") + verb + "(<nil>)";
  return std::string("%!") + verb + "(" + TypeName(a) + "=" + PlainValue(a) + ")";
}

std::string FormatOne(char verb, const FmtOptions& sp, const Arg& a) {
  using K = Arg::Kind;
  switch (verb) {
    case 'v':
    case 'w':
      if (verb == 'w' && a.kind() == K::kNil) break;  // %!w(<nil>)
      switch (a.kind()) {
        case K::kString: return Pad(TruncateRunes(a.str(), sp.prec), sp);
        case K::kInt: return Pad(IntText(a.i(), sp, 10, false), sp, true);
        case K::kUint: return Pad(UintText(a.u(), sp, 10, false), sp, true);
        case K::kFloat: return Pad(FloatText(a.d(), 'g', sp, a.float_bits()), sp, std::isfinite(a.d()));
        case K::kBool: return Pad(a.i() ? "true" : "false", sp);
        case K::kStringList: return Pad(FormatList(a.list()), sp);
        case K::kNil: return Pad("<nil>", sp);
      }
      break;
    case 's':
      if (a.kind() == K::kString) return Pad(TruncateRunes(a.str(), sp.prec), sp);
      if (a.kind() == K::kStringList) return Pad(FormatList(a.list()), sp);
      break;
    case 'q':
      if (a.kind() == K::kString) return Pad(sp.plus ? QuoteASCII(a.str()) : Quote(a.str()), sp);
      if (a.kind() == K::kStringList) {
        std::string out = "[";
        for (size_t i = 0; i < a.list().size(); ++i) {
          if (i) out += ' ';
          out += Quote(a.list()[i]);
        }
        return Pad(out + "]", sp);
      }
      if (a.kind() == K::kInt || a.kind() == K::kUint) {
        uint32_t r = a.kind() == K::kInt ? static_cast<uint32_t>(a.i()) : static_cast<uint32_t>(a.u());
        std::string enc;
        AppendRune(enc, r);
        std::string q = Quote(enc);
        if (q == "\"'\"") return Pad("'\\''", sp);
        if (q == "\"\\\"\"") return Pad("'\"'", sp);
        return Pad("'" + q.substr(1, q.size() - 2) + "'", sp);
      }
      break;
    case 'd':
      if (a.kind() == K::kInt) return Pad(IntText(a.i(), sp, 10, false), sp, true);
      if (a.kind() == K::kUint) return Pad(UintText(a.u(), sp, 10, false), sp, true);
      break;
    case 'x':
    case 'X':
      if (a.kind() == K::kInt) return Pad(IntText(a.i(), sp, 16, verb == 'X'), sp, true);
      if (a.kind() == K::kUint) return Pad(UintText(a.u(), sp, 16, verb == 'X'), sp, true);
      if (a.kind() == K::kString) return Pad(EncodeHex(a.str(), verb == 'X'), sp);
      if (a.kind() == K::kFloat) break;
      break;
    case 'o':
      if (a.kind() == K::kInt) return Pad(IntText(a.i(), sp, 8, false), sp, true);
      if (a.kind() == K::kUint) return Pad(UintText(a.u(), sp, 8, false), sp, true);
      break;
    case 'b':
      if (a.kind() == K::kInt) return Pad(IntText(a.i(), sp, 2, false), sp, true);
      if (a.kind() == K::kUint) return Pad(UintText(a.u(), sp, 2, false), sp, true);
      break;
    case 'c':
      if (a.kind() == K::kInt || a.kind() == K::kUint) {
        std::string enc;
        AppendRune(enc, a.kind() == K::kInt ? static_cast<uint32_t>(a.i()) : static_cast<uint32_t>(a.u()));
        return Pad(enc, sp);
      }
      break;
    case 't':
      if (a.kind() == K::kBool) return Pad(a.i() ? "true" : "false", sp);
      break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      // Infinities and NaN are padded with spaces, never zeros.
      if (a.kind() == K::kFloat) return Pad(FloatText(a.d(), verb, sp, a.float_bits()), sp, std::isfinite(a.d()));
      break;
    default: break;
  }
  return BadVerb(verb, a);
}

}  // namespace

std::string SprintfArgs(std::string_view format, const std::vector<Arg>& args, std::vector<int>* wrap_indices) {
  if (wrap_indices) wrap_indices->clear();
  std::string out;
  out.reserve(format.size() + 16);
  size_t argi = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      out.append(format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    FmtOptions sp;
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-')
        sp.minus = true, sp.zero = false;
      else if (f == '+')
        sp.plus = true;
      else if (f == '#')
        sp.sharp = true;
      else if (f == ' ')
        sp.space = true;
      else if (f == '0')
        sp.zero = !sp.minus;
      else
        break;
    }
    auto readNum = [&](int& dst) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        if (argi < args.size() && args[argi].kind() == Arg::Kind::kInt) {
          dst = static_cast<int>(args[argi].i());
          if (dst < 0 && &dst == &sp.width) sp.minus = true, dst = -dst;
        } else {
          out += "%!(BADWIDTH)";
        }
        ++argi;
        return;
      }
      int n = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = (n < 0 ? 0 : n) * 10 + (format[i] - '0');
        ++i;
      }
      dst = n;
    };
    readNum(sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      readNum(sp.prec);
      if (sp.prec < 0) sp.prec = 0;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    // Verbs are single bytes in our formats.
    char verb = format[i++];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    if (verb == 'w' && wrap_indices && args[argi].kind() != Arg::Kind::kNil)
      wrap_indices->push_back(static_cast<int>(argi));
    out += FormatOne(verb, sp, args[argi]);
    ++argi;
  }
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += TypeName(args[k]) + "=" + PlainValue(args[k]);
    }
    out += ")";
  }
  return out;
}

namespace {

void QuoteRuneTo(std::string& out, uint32_t r, bool ascii_only) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    default: break;
  }
  if (r < 0x80) {
    if (r >= 0x20 && r < 0x7f) {
      out += static_cast<char>(r);
    } else {
      out += "\\x";
      AppendHexByte(out, static_cast<unsigned char>(r));
    }
    return;
  }
  if (!ascii_only && IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += HexDigit(r >> s);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += HexDigit(r >> s);
  }
}

std::string QuoteImpl(std::string_view s, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto d = DecodeRune(s.substr(i));
    if (d.invalid) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      AppendHexByte(out, b);
      i += 1;
      continue;
    }
    QuoteRuneTo(out, d.rune, ascii_only);
    i += d.size;
  }
  out += '"';
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteImpl(s, false); }
std::string QuoteASCII(std::string_view s) { return QuoteImpl(s, true); }

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatFloatShortest(double f, char fmt, int bitsize) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  std::to_chars_result r;
  if (bitsize == 32)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), std::chars_format::scientific);
  else
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci is [-]d[.ddd]e[+-]XX
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int nd = static_cast<int>(digits.size());
  int dp = exp + 1;  // decimal point position relative to digits
  if (digits == "0") dp = 1;
  bool use_exp;
  if (fmt == 'e') {
    use_exp = true;
  } else if (fmt == 'f') {
    use_exp = false;
  } else {
    // The shortest form uses %e when the exponent is below -4 or at least 6, however many
    // digits there are: 1234567 is 1.234567e+06.
    int eprec = 6;
    int x = dp - 1;
    use_exp = x < -4 || x >= eprec;
  }
  std::string out = neg ? "-" : "";
  if (use_exp) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    int x = digits == "0" ? 0 : dp - 1;
    out += 'e';
    out += x < 0 ? '-' : '+';
    int ax = x < 0 ? -x : x;
    if (ax < 10) out += '0';
    out += std::to_string(ax);
    return out;
  }
  if (dp <= 0) {
    out += "0.";
    out += std::string(-dp, '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out += std::string(dp - nd, '0');
  } else {
    out += digits.substr(0, dp);
    out += '.';
    out += digits.substr(dp);
  }
  return out;
}

std::string TrimSpace(std::string_view s) { return std::string(TrimSpaceView(s)); }

std::string_view TrimSpaceView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    auto d = DecodeRune(s.substr(b, e - b));
    if (d.invalid || !IsSpaceRune(d.rune)) break;
    b += d.size;
  }
  while (e > b) {
    // Step back to the start of the last rune.
    size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    auto d = DecodeRune(s.substr(st, e - st));
    if (d.invalid || d.size != e - st || !IsSpaceRune(d.rune)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string LowerForASCIIMatch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    auto d = DecodeRune(s.substr(i));
    if (!d.invalid && d.rune == 0x130) {
      out += 'i';
    } else if (!d.invalid && d.rune == 0x212A) {
      out += 'k';
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool HasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && sp(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !sp(s[i])) ++i;
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, pos)) {
    out.append(s.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  if (pos == 0) return std::string(s);
  out.append(s.substr(pos));
  return out;
}

}  // namespace vantor::textx
