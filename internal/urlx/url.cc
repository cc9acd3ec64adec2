#include "internal/urlx/url.h"

#include "internal/pathx/path.h"
#include "internal/textx/format.h"
#include "internal/textx/hex.h"

namespace vantor::urlx {

namespace {

enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned char unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return static_cast<unsigned char>(c - 'A' + 10);
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether the byte must be percent-encoded in the given part of a URL (RFC 3986; a host or
// zone keeps its sub-delimiters, brackets and a few more as they are).
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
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

errs::Error escapeError(std::string_view s) { return errs::Make<EscapeError>(std::string(s)); }

// Decodes percent escapes (and '+' as a blank in query components).
errs::Result<std::string> unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      ++n;
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return escapeError(s.substr(i, 3));
      std::string_view esc = s.substr(i, 3);
      // In hosts, escapes may only stand for non-ASCII bytes, except "%25" of a zone.
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && esc != "%25") return escapeError(esc);
      if (mode == Mode::kZone) {
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        if (esc != "%25" && v != ' ' && shouldEscape(v, Mode::kHost)) return escapeError(esc);
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      auto uc = static_cast<unsigned char>(c);
      if ((mode == Mode::kHost || mode == Mode::kZone) && uc < 0x80 && shouldEscape(uc, mode)) {
        return errs::Make<InvalidHostError>(std::string(1, c));
      }
      ++i;
    }
  }
  if (n == 0 && !has_plus) return std::string(s);
  std::string t;
  t.reserve(s.size() - 2 * n);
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
  std::string t;
  t.reserve(s.size());
  for (char c : s) {
    auto uc = static_cast<unsigned char>(c);
    if (uc == ' ' && mode == Mode::kQueryComponent) {
      t += '+';
    } else if (shouldEscape(uc, mode)) {
      t += '%';
      textx::AppendHexByte(t, uc, /*upper=*/true);
    } else {
      t += c;
    }
  }
  return t;
}

// Whether s is a valid escaped form for the mode (pchar of RFC 3986, plus "[" and "]").
bool validEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%': break;
      default:
        if (shouldEscape(static_cast<unsigned char>(c), mode)) return false;
    }
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char b : port.substr(1)) {
    if (b < '0' || b > '9') return false;
  }
  return true;
}

errs::Error invalidPort(std::string_view colon_port) { return errs::Errorf("invalid port %q after host", colon_port); }

errs::Result<std::string> parseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal (RFC 3986) with an optional zone (RFC 6874): "[fe80::1%25en0]:80".
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return errs::New("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!validOptionalPort(colon_port)) return invalidPort(colon_port);
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return h1.error();
      auto h2 = unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2) return h2.error();
      auto h3 = unescape(host.substr(i), Mode::kHost);
      if (!h3) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!validOptionalPort(colon_port)) return invalidPort(colon_port);
  }
  return unescape(host, Mode::kHost);
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(static_cast<unsigned char>(c))) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@': continue;
      default: return false;  // non-ASCII bytes included
    }
  }
  return true;
}

errs::Error parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  if (at == std::string_view::npos) {
    u.Host = std::move(*host);
    return {};
  }
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return errs::New("net/url: invalid userinfo");
  size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    auto name = unescape(userinfo, Mode::kUserPassword);
    if (!name) return name.error();
    u.User = Userinfo::User(std::move(*name));
  } else {
    auto name = unescape(userinfo.substr(0, colon), Mode::kUserPassword);
    if (!name) return name.error();
    auto password = unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return password.error();
    u.User = Userinfo::UserPassword(std::move(*name), std::move(*password));
  }
  u.Host = std::move(*host);
  return {};
}

// Splits a leading scheme off: a letter, then letters, digits, '+', '-' or '.', up to ':'.
errs::Error getScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c == ':') {
      if (i == 0) return errs::New("missing protocol scheme");
      scheme = textx::ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    return {};
  }
  return {};
}

bool containsCTLByte(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

errs::Result<URL> parse(std::string_view raw, bool via_request) {
  if (containsCTLByte(raw)) return errs::New("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return errs::New("empty url");
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  std::string_view rest;
  if (errs::Error err = getScheme(raw, u.Scheme, rest)) return err;

  size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    u.ForceQuery = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.Scheme.empty()) {
      // A rootless path (RFC 3986) is opaque.
      u.Opaque = std::string(rest);
      return u;
    }
    if (via_request) return errs::New("invalid URI for request");
    // A relative path whose first segment holds a colon would read as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return errs::New("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.Scheme.empty() || (!via_request && !textx::HasPrefix(rest, "///"))) && textx::HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    rest = std::string_view();
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (errs::Error err = parseAuthority(authority, u)) return err;
  } else if (!u.Scheme.empty() && textx::HasPrefix(rest, "/")) {
    u.OmitHost = true;
  }
  if (errs::Error err = u.SetPath(rest)) return err;
  return u;
}

errs::Error parseError(std::string_view raw, errs::Error err) {
  return errs::Make<URLError>("parse", std::string(raw), std::move(err));
}

// Merges a reference path into a base path and removes dot segments (RFC 3986, 5.2.3-4).
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1));
    full += ref;
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string_view str = std::string_view(dst).substr(1);
      size_t index = str.rfind('/');
      std::string kept = index == std::string_view::npos ? std::string() : std::string(str.substr(0, index));
      dst = "/" + kept;
      if (index == std::string_view::npos) first = true;
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

std::string joinPaths(const std::vector<std::string>& elem) {
  std::string buf;
  for (const auto& e : elem) {
    if (!buf.empty() || !e.empty()) {
      if (!buf.empty()) buf += '/';
      buf += e;
    }
  }
  if (buf.empty()) return "";
  return pathx::Clean(buf);
}

}  // namespace

// ---- Errors ----

std::string URLError::Message() const { return Op + " " + textx::Quote(URL) + ": " + Err.Message(); }

bool URLError::Timeout() const {
  const auto* reporter = dynamic_cast<const ctx::TimeoutReporter*>(Err.node());
  return reporter != nullptr && reporter->Timeout();
}

std::string EscapeError::Message() const { return "invalid URL escape " + textx::Quote(escape_); }

std::string InvalidHostError::Message() const { return "invalid character " + textx::Quote(ch_) + " in host name"; }

// ---- Userinfo ----

Userinfo Userinfo::User(std::string username) {
  Userinfo u;
  u.username_ = std::move(username);
  return u;
}

Userinfo Userinfo::UserPassword(std::string username, std::string password) {
  Userinfo u;
  u.username_ = std::move(username);
  u.password_ = std::move(password);
  u.password_set_ = true;
  return u;
}

std::optional<std::string> Userinfo::Password() const {
  if (!password_set_) return std::nullopt;
  return password_;
}

std::string Userinfo::String() const {
  std::string s = escape(username_, Mode::kUserPassword);
  if (password_set_) {
    s += ':';
    s += escape(password_, Mode::kUserPassword);
  }
  return s;
}

// ---- Values ----

std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(std::string key, std::string value) { m_[std::move(key)] = {std::move(value)}; }

void Values::Add(std::string key, std::string value) { m_[std::move(key)].push_back(std::move(value)); }

void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

const std::vector<std::string>* Values::Find(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? nullptr : &it->second;
}

std::string Values::Encode() const {
  std::string buf;
  for (const auto& [key, list] : m_) {
    std::string key_escaped = QueryEscape(key);
    for (const auto& v : list) {
      if (!buf.empty()) buf += '&';
      buf += key_escaped;
      buf += '=';
      buf += QueryEscape(v);
    }
  }
  return buf;
}

Values ParseQuery(std::string_view query, errs::Error* err) {
  Values m;
  errs::Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      first = errs::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    m.Add(std::move(*key), std::move(*value));
  }
  if (err) *err = first;
  return m;
}

// ---- URL ----

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && validEncoded(RawPath, Mode::kPath)) {
    auto p = unescape(RawPath, Mode::kPath);
    if (p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::kFragment)) {
    auto f = unescape(RawFragment, Mode::kFragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::kFragment);
}

errs::Error URL::SetPath(std::string_view escaped) {
  auto path = unescape(escaped, Mode::kPath);
  if (!path) return path.error();
  Path = std::move(*path);
  if (escape(Path, Mode::kPath) == escaped) {
    RawPath.clear();
  } else {
    RawPath = std::string(escaped);
  }
  return {};
}

errs::Error URL::SetFragment(std::string_view escaped) {
  auto frag = unescape(escaped, Mode::kFragment);
  if (!frag) return frag.error();
  Fragment = std::move(*frag);
  if (escape(Fragment, Mode::kFragment) == escaped) {
    RawFragment.clear();
  } else {
    RawFragment = std::string(escaped);
  }
  return {};
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += User->String();
          buf += '@';
        }
        if (!Host.empty()) buf += escape(Host, Mode::kHost);
      }
    }
    std::string path = EscapedPath();
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    if (buf.empty()) {
      // "a:b" as a first relative segment would read as a scheme: write "./a:b".
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  if (!User || !User->Password()) return String();
  URL copy = *this;
  copy.User = Userinfo::UserPassword(User->Username(), "xxxxx");
  return copy.String();
}

std::string URL::Hostname() const {
  std::string_view host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (textx::HasPrefix(host, "[") && textx::HasSuffix(host, "]")) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

std::string URL::Port() const {
  std::string_view host = Host;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    return std::string(host.substr(colon + 1));
  }
  return "";
}

Values URL::Query() const { return ParseQuery(RawQuery); }

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (textx::HasPrefix(result, "//")) {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) {
    result += '?';
    result += RawQuery;
  }
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    // An absolute URI or a network-path reference: only its dot segments are resolved.
    (void)url.SetPath(resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  if (ref.Path.empty() && !Opaque.empty()) {
    url.Opaque = Opaque;
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  // An absolute-path or relative-path reference.
  url.Host = Host;
  url.User = User;
  (void)url.SetPath(resolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

errs::Result<URL> URL::Parse(std::string_view ref) const {
  auto r = urlx::Parse(ref);
  if (!r) return r.error();
  return ResolveReference(*r);
}

URL URL::JoinPath(const std::vector<std::string>& elem) const {
  std::vector<std::string> all;
  all.reserve(elem.size() + 1);
  all.push_back(EscapedPath());
  all.insert(all.end(), elem.begin(), elem.end());
  std::string p;
  if (!textx::HasPrefix(all[0], "/")) {
    // A relative path stays relative but cannot climb above its start.
    all[0] = "/" + all[0];
    p = joinPaths(all).substr(1);
  } else {
    p = joinPaths(all);
  }
  if (textx::HasSuffix(all.back(), "/") && !textx::HasSuffix(p, "/")) p += '/';
  URL url = *this;
  (void)url.SetPath(p);
  return url;
}

errs::Result<URL> Parse(std::string_view raw) {
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  auto url = parse(u, false);
  if (!url) return parseError(u, url.error());
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return url;
  if (errs::Error err = url->SetFragment(raw.substr(hash + 1))) return parseError(raw, err);
  return url;
}

errs::Result<URL> ParseRequestURI(std::string_view raw) {
  auto url = parse(raw, true);
  if (!url) return parseError(raw, url.error());
  return url;
}

std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }

errs::Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::kQueryComponent); }

std::string PathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }

errs::Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::kPathSegment); }

}  // namespace vantor::urlx
