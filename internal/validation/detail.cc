#include "internal/validation/detail.h"

#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/urlx/url.h"

namespace vantor::validation::detail {

std::string normalizedStatus(std::string_view s) { return textx::LowerForASCIIMatch(textx::TrimSpace(s)); }

std::vector<std::string> nonEmptyValues(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t = textx::TrimSpace(v);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

namespace {

// The parsed URL when the text is an absolute request URI with one of the schemes and a host.
bool absoluteWithHost(std::string_view s, bool https_only, urlx::URL* out) {
  auto u = urlx::ParseRequestURI(s);
  if (!u.ok()) return false;
  bool scheme_ok = textx::EqualFold(u->Scheme, "https") || (!https_only && textx::EqualFold(u->Scheme, "http"));
  if (!scheme_ok || u->Host.empty()) return false;
  *out = std::move(*u);
  return true;
}

// host is "localhost" under simple case folding: ASCII letters in any case, and U+017F (long s),
// which folds to "s".
bool isLocalhost(std::string_view host) {
  constexpr std::string_view kWord = "localhost";
  size_t i = 0;
  for (char want : kWord) {
    if (i >= host.size()) return false;
    auto d = textx::DecodeRune(host.substr(i));
    bool same = !d.invalid && (d.rune == static_cast<unsigned char>(want) ||
                               d.rune == static_cast<uint32_t>(want - 'a' + 'A') || (want == 's' && d.rune == 0x17F));
    if (!same) return false;
    i += d.size;
  }
  return i == host.size();
}

}  // namespace

bool validHTTPURL(std::string_view s) {
  urlx::URL u;
  return absoluteWithHost(s, false, &u);
}

bool validHTTPSURL(std::string_view s) {
  urlx::URL u;
  return absoluteWithHost(s, true, &u) && !isLocalhost(u.Hostname());
}

}  // namespace vantor::validation::detail
