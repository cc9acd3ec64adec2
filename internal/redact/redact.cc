#include "internal/redact/redact.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/urlx/url.h"

namespace vantor::redact {

namespace {

bool isASCIIUpper(uint32_t r) { return r >= 'A' && r <= 'Z'; }
bool isASCIILower(uint32_t r) { return r >= 'a' && r <= 'z'; }

// Ends a URL match in a text (white space, quotes and angle brackets).
bool endsURL(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case '"':
    case '\'':
    case '<':
    case '>': return true;
    default: return false;
  }
}

// A character of a base64url token (with the padding sign) or of a dotted token.
bool tokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=';
}

// The length of the credential-shaped token that starts at text[pos], or 0.
size_t credentialAt(std::string_view text, size_t pos) {
  if (pos > 0 && (tokenChar(text[pos - 1]) || text[pos - 1] == '.' || text[pos - 1] == '/')) return 0;
  const std::string_view rest = text.substr(pos);
  // The run of token characters and dots from start on, without the dots that end it (the
  // full stop of a sentence).
  auto dotted = [&](size_t start) {
    size_t end = start;
    while (end < rest.size() && (tokenChar(rest[end]) || rest[end] == '.')) ++end;
    while (end > start && rest[end - 1] == '.') --end;
    return end;
  };
  if (rest.starts_with("eyJ")) {
    const size_t end = dotted(0);
    const std::string_view token = rest.substr(0, end);
    // Header, payload and signature; a header and payload alone are also worth hiding.
    if (std::count(token.begin(), token.end(), '.') >= 1 && end >= 20) return end;
    return 0;
  }
  if (rest.starts_with("ya29.")) {
    const size_t end = dotted(5);
    return end >= 5 + 10 ? end : 0;
  }
  if (rest.starts_with("1//")) {
    size_t end = 3;
    while (end < rest.size() && tokenChar(rest[end])) ++end;
    return end >= 3 + 10 ? end : 0;
  }
  return 0;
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
  static constexpr std::string_view kSuffixes[] = {"token",       "secret", "password", "credential",
                                                   "credentials", "key",    "payload"};
  static constexpr std::string_view kWords[] = {"token",     "tokens",        "secret",     "secrets",     "password",
                                                "passwords", "passphrase",    "credential", "credentials", "key",
                                                "keys",      "authorization", "webhook",    "payload"};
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

std::string redactURL(const urlx::URL& url) {
  urlx::URL u = url;
  u.User.reset();
  urlx::Values values = urlx::ParseQuery(u.RawQuery);
  urlx::Values redacted;
  for (const auto& [name, list] : values) {
    redacted[name] = IsSensitiveName(name) ? std::vector<std::string>{std::string(kRedactedMarker)} : list;
  }
  u.RawQuery = redacted.Encode();
  // Every segment that follows a "tokens" segment is an identifier worth hiding.
  std::vector<std::string> segments;
  std::string_view path = u.Path;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (size_t i = 1; i < segments.size(); ++i) {
    if (textx::EqualFold(segments[i - 1], "tokens")) segments[i] = std::string(kRedactedMarker);
  }
  u.Path = textx::Join(segments, "/");
  u.RawPath.clear();
  u.Fragment.clear();
  u.RawFragment.clear();
  return u.String();
}

std::optional<std::string> RedactURL(std::string_view raw) {
  auto u = urlx::Parse(raw);
  if (!u) return std::nullopt;
  return redactURL(*u);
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

std::string RedactCredentialsInText(std::string_view text) {
  const std::string urls = RedactURLsInText(text);
  const std::string_view in = urls;
  std::string out;
  out.reserve(in.size());
  size_t copied = 0;
  for (size_t pos = 0; pos < in.size();) {
    const char c = in[pos];
    const size_t n = (c == 'e' || c == 'y' || c == '1') ? credentialAt(in, pos) : 0;
    if (n == 0) {
      ++pos;
      continue;
    }
    out.append(in.substr(copied, pos - copied));
    out += kRedactedMarker;
    copied = pos = pos + n;
  }
  out.append(in.substr(copied));
  return out;
}

namespace {

// Longer values first, so that a credential that begins with another one is replaced whole.
struct longerFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};

std::mutex g_sent_mu;
// Each noted credential and, where it differs, its percent-encoded form.
std::set<std::string, longerFirst>& sentCredentials() {
  static auto* sent = new std::set<std::string, longerFirst>();
  return *sent;
}

}  // namespace

void NoteSentCredential(std::string_view credential) {
  if (credential.size() < kMinNotedCredential) return;
  std::lock_guard<std::mutex> lock(g_sent_mu);
  auto& sent = sentCredentials();
  if (!sent.emplace(credential).second) return;
  if (std::string escaped = urlx::QueryEscape(credential); escaped != credential) sent.insert(std::move(escaped));
}

std::string RedactSentCredentials(std::string_view text) {
  std::string out(text);
  std::lock_guard<std::mutex> lock(g_sent_mu);
  for (const std::string& secret : sentCredentials()) {
    out = textx::ReplaceAll(out, secret, kRedactedMarker);
  }
  return out;
}

std::string RedactErrorText(std::string_view text) { return RedactURLsInText(RedactSentCredentials(text)); }

}  // namespace vantor::redact
