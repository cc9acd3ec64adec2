#include "internal/cli/shared/redact.h"

#include <map>

#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::shared {

namespace {

// ---- URL parsing and writing with Go's net/url rules ----

enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default: break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Decodes percent escapes (and '+' as a blank in query components); nullopt for a malformed
// escape or, in hosts, a character that hosts cannot hold.
std::optional<std::string> unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      ++n;
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return std::nullopt;
      std::string_view esc = s.substr(i, 3);
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && esc != "%25") return std::nullopt;
      if (mode == Mode::kZone) {
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && shouldEscape(v, Mode::kHost)) return std::nullopt;
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      auto uc = static_cast<unsigned char>(c);
      if ((mode == Mode::kHost || mode == Mode::kZone) && uc < 0x80 && shouldEscape(uc, mode)) return std::nullopt;
      ++i;
    }
  }
  if (n == 0 && !has_plus) return std::string(s);
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      t += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      t += mode == Mode::kQueryComponent ? ' ' : '+';
    } else {
      t += s[i];
    }
  }
  return t;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    auto uc = static_cast<unsigned char>(c);
    if (uc == ' ' && mode == Mode::kQueryComponent) {
      t += '+';
    } else if (shouldEscape(uc, mode)) {
      t += '%';
      t += kUpperHex[uc >> 4];
      t += kUpperHex[uc & 15];
    } else {
      t += c;
    }
  }
  return t;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char b : port.substr(1)) {
    if (b < '0' || b > '9') return false;
  }
  return true;
}

std::optional<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return std::nullopt;
    if (!validOptionalPort(host.substr(i + 1))) return std::nullopt;
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::kHost);
      auto h2 = unescape(host.substr(zone, i - zone), Mode::kZone);
      auto h3 = unescape(host.substr(i), Mode::kHost);
      if (!h1 || !h2 || !h3) return std::nullopt;
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    if (!validOptionalPort(host.substr(i))) return std::nullopt;
  }
  return unescape(host, Mode::kHost);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;  // non-ASCII bytes included
    }
  }
  return true;
}

// Only the parts that survive redaction are kept; user information and the fragment are
// validated and dropped.
struct URL {
  std::string scheme;
  std::string opaque;
  std::string host;  // decoded
  std::string path;  // decoded
  std::string raw_query;
  bool force_query = false;
  bool omit_host = false;
};

bool parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return false;
  u.host = std::move(*host);
  if (at == std::string_view::npos) return true;
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return false;
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return unescape(userinfo, Mode::kUserPassword).has_value();
  return unescape(userinfo.substr(0, colon), Mode::kUserPassword).has_value() &&
         unescape(userinfo.substr(colon + 1), Mode::kUserPassword).has_value();
}

std::optional<URL> parseURL(std::string_view raw) {
  std::string_view rest = raw;
  std::string_view frag;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    rest = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
  }
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  URL u;
  // The scheme: a letter, then letters, digits, '+', '-' or '.', up to ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      u.scheme = textx::ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    u.force_query = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      if (!frag.empty() && !unescape(frag, Mode::kFragment)) return std::nullopt;
      return u;
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
  }
  if ((!u.scheme.empty() || !textx::HasPrefix(rest, "///")) && textx::HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = std::string_view();
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!parseAuthority(authority, u)) return std::nullopt;
  } else if (!u.scheme.empty() && textx::HasPrefix(rest, "/")) {
    u.omit_host = true;
  }
  auto path = unescape(rest, Mode::kPath);
  if (!path) return std::nullopt;
  u.path = std::move(*path);
  if (!frag.empty() && !unescape(frag, Mode::kFragment)) return std::nullopt;
  return u;
}

std::string writeURL(const URL& u) {
  std::string buf;
  if (!u.opaque.empty()) {
    buf = u.scheme + ":" + u.opaque;
  } else {
    if (!u.scheme.empty()) buf = u.scheme + ":";
    if (!u.scheme.empty() || !u.host.empty()) {
      if (!(u.omit_host && u.host.empty())) {
        if (!u.host.empty() || !u.path.empty()) buf += "//";
        buf += escape(u.host, Mode::kHost);
      }
    }
    std::string path = escape(u.path, Mode::kPath);
    if (!path.empty() && path[0] != '/' && !u.host.empty()) buf += '/';
    if (buf.empty()) {
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (u.force_query || !u.raw_query.empty()) {
    buf += '?';
    buf += u.raw_query;
  }
  return buf;
}

// The query with sensitive values replaced, re-encoded with the names sorted. Malformed pairs
// (a ';' in the pair, a bad escape) are dropped.
std::string redactQuery(std::string_view query) {
  std::map<std::string, std::vector<std::string>> values;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = unescape(pair.substr(0, eq), Mode::kQueryComponent);
    if (!key) continue;
    auto value = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                          Mode::kQueryComponent);
    if (!value) continue;
    values[std::move(*key)].push_back(std::move(*value));
  }
  std::string out;
  for (auto& [key, list] : values) {
    if (IsSensitiveName(key)) list.assign(1, std::string(kRedactedMarker));
    std::string key_escaped = escape(key, Mode::kQueryComponent);
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += key_escaped;
      out += '=';
      out += escape(v, Mode::kQueryComponent);
    }
  }
  return out;
}

// Replaces every path segment that follows a "tokens" segment.
std::string redactPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool after_tokens = false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (start > 0) out += '/';
    if (after_tokens) {
      out += kRedactedMarker;
      after_tokens = false;
    } else {
      out += segment;
      after_tokens = textx::EqualFold(segment, "tokens");
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool isASCIIUpper(uint32_t r) { return r >= 'A' && r <= 'Z'; }
bool isASCIILower(uint32_t r) { return r >= 'a' && r <= 'z'; }

// Ends a URL match in a text (Go's \s, quotes and angle brackets).
bool endsURL(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\f': case '\r': case '"': case '\'': case '<': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<std::string> NameWords(std::string_view name) {
  std::vector<textx::DecodedRune> runes;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < name.size();) {
    textx::DecodedRune r = textx::DecodeRune(name.substr(i));
    runes.push_back(r);
    offsets.push_back(i);
    i += r.size;
  }
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(textx::ToLower(current));
    current.clear();
  };
  for (size_t i = 0; i < runes.size(); ++i) {
    uint32_t r = runes[i].rune;
    if (r == ' ' || r == '-' || r == '.' || r == '_') {
      flush();
      continue;
    }
    if (i > 0 && isASCIIUpper(r) &&
        (isASCIILower(runes[i - 1].rune) || (i + 1 < runes.size() && isASCIILower(runes[i + 1].rune)))) {
      flush();
    }
    current.append(name.substr(offsets[i], runes[i].size));
  }
  flush();
  return words;
}

bool IsSensitiveName(std::string_view name) {
  static constexpr std::string_view kSuffixes[] = {"token", "secret", "password", "credential", "credentials",
                                                   "key", "payload"};
  static constexpr std::string_view kWords[] = {"token", "tokens", "secret", "secrets", "password",
                                                "passwords", "passphrase", "credential", "credentials", "key",
                                                "keys", "authorization", "webhook", "payload"};
  std::string lower = textx::ToLower(name);
  for (std::string_view suffix : kSuffixes) {
    if (textx::HasSuffix(lower, suffix)) return true;
  }
  std::vector<std::string> words = NameWords(name);
  for (const auto& w : words) {
    for (std::string_view s : kWords) {
      if (w == s) return true;
    }
  }
  return !words.empty() && words.back() == "data";
}

std::optional<std::string> RedactURL(std::string_view raw) {
  std::optional<URL> u = parseURL(raw);
  if (!u) return std::nullopt;
  u->raw_query = redactQuery(u->raw_query);
  u->path = redactPath(u->path);
  return writeURL(*u);
}

std::string RedactURLsInText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = text.find("http", pos)) != std::string_view::npos) {
    size_t after = pos + 4;
    if (after < text.size() && text[after] == 's') ++after;
    if (text.substr(after, 3) != "://" || after + 3 >= text.size() || endsURL(text[after + 3])) {
      ++pos;
      continue;
    }
    size_t end = after + 3;
    while (end < text.size() && !endsURL(text[end])) ++end;
    out.append(text.substr(copied, pos - copied));
    std::optional<std::string> redacted = RedactURL(text.substr(pos, end - pos));
    out += redacted ? *redacted : std::string("<redacted-url>");
    copied = pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace vantor::shared
