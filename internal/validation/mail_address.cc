#include "internal/validation/mail_address.h"

#include <cstdint>
#include <string>

#include "internal/textx/utf8.h"

namespace vantor::validation {
namespace {

constexpr size_t kFail = std::string_view::npos;

bool isVchar(uint32_t r) { return (r >= '!' && r <= '~') || r >= 0x80; }

// An atext character, the dot included: printable, and not one of the specials.
bool isAtext(uint32_t r) {
  constexpr std::string_view kSpecials = "()<>[]:;@\\,\"";
  if (r < 0x80 && kSpecials.find(static_cast<char>(r)) != std::string_view::npos) return false;
  return isVchar(r);
}

// The length of the dot-atom at the start of s, or kFail: no atext at all, invalid UTF-8
// before the atom ends, or a leading, doubled or trailing dot.
size_t dotAtom(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto d = textx::DecodeRune(s.substr(i));
    if (d.invalid) return kFail;
    if (!isAtext(d.rune)) break;
    i += d.size;
  }
  if (i == 0) return kFail;
  std::string_view atom = s.substr(0, i);
  if (atom.front() == '.' || atom.back() == '.' || atom.find("..") != std::string_view::npos) return kFail;
  return i;
}

// The length of the domain literal "[...]" at the start of s, or kFail: characters other than
// printable ones without "[", "]" and "\\", no closing bracket, or content that is no IP address.
size_t domainLiteral(std::string_view s) {
  if (s.empty() || s[0] != '[') return kFail;
  size_t i = 1;
  while (true) {
    if (i >= s.size()) return kFail;
    if (s[i] == ']') break;
    auto d = textx::DecodeRune(s.substr(i));
    if (d.invalid || d.rune == '[' || d.rune == '\\' || !isVchar(d.rune)) return kFail;
    i += d.size;
  }
  if (!IsIPAddress(s.substr(1, i - 1))) return kFail;
  return i + 1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four decimal fields of 0 to 255 separated by dots; no empty field, no leading zero.
bool isIPv4(std::string_view s) {
  int fields = 0, val = 0, digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (isDigit(c)) {
      if (digits == 1 && val == 0) return false;
      val = val * 10 + (c - '0');
      ++digits;
      if (val > 255) return false;
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') return false;
      if (fields == 3) return false;
      ++fields;
      val = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  return fields == 3;
}

// Hex groups of one to four digits separated by ":", at most one "::" standing for at least
// one zero group, and optionally an IPv4 address in place of the last two groups.
bool isIPv6(std::string_view s) {
  if (s.find('%') != std::string_view::npos) return false;  // a zone
  int ellipsis = -1;
  int bytes = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (bytes < 16) {
    size_t off = 0;
    while (off < s.size() && hexValue(s[off]) >= 0) {
      if (off > 3) return false;
      ++off;
    }
    if (off == 0) return false;
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && bytes != 12) return false;
      if (bytes + 4 > 16) return false;
      if (!isIPv4(s)) return false;
      s = {};
      bytes += 4;
      break;
    }
    bytes += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = bytes;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  if (bytes < 16) return ellipsis >= 0;
  return ellipsis < 0;
}

}  // namespace

bool IsIPAddress(std::string_view text) {
  // The first separator decides the family, as in the usual address parsers.
  for (char c : text) {
    if (c == '.') return isIPv4(text);
    if (c == ':') return isIPv6(text);
    if (c == '%') return false;
  }
  return false;
}

bool IsPlainMailAddress(std::string_view text) {
  size_t local = dotAtom(text);
  if (local == kFail || local >= text.size() || text[local] != '@') return false;
  std::string_view domain = text.substr(local + 1);
  if (domain.empty()) return false;
  size_t n = domain[0] == '[' ? domainLiteral(domain) : dotAtom(domain);
  return n == domain.size();
}

}  // namespace vantor::validation
