// Semantic versions: vMAJOR[.MINOR[.PATCH[-PRERELEASE][+BUILD]]], a missing minor or patch
// counting as 0 (and then without pre-release or build parts), compared by precedence.
#include <cstdlib>

#include "internal/textx/format.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

struct semver {
  std::string_view major, minor = "0", patch = "0", prerelease;  // prerelease with its "-"
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// A decimal number without leading zeros at the front of v.
bool parseNumber(std::string_view& v, std::string_view* out) {
  size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  if (i == 0 || (v[0] == '0' && i != 1)) return false;
  *out = v.substr(0, i);
  v.remove_prefix(i);
  return true;
}

// All digits, more than one, with a leading zero: not allowed as a pre-release identifier.
bool isBadNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  return i == s.size() && i > 1 && s[0] == '0';
}

// Dot-separated non-empty identifiers after the leading mark ("-" or "+"), up to stop_at.
bool parseIdentifiers(std::string_view& v, char stop_at, bool check_numbers, std::string_view* out) {
  size_t i = 1, start = 1;
  for (; i < v.size() && v[i] != stop_at; ++i) {
    if (!isIdentChar(v[i]) && v[i] != '.') return false;
    if (v[i] == '.') {
      if (start == i || (check_numbers && isBadNumber(v.substr(start, i - start)))) return false;
      start = i + 1;
    }
  }
  if (start == i || (check_numbers && isBadNumber(v.substr(start, i - start)))) return false;
  *out = v.substr(0, i);
  v.remove_prefix(i);
  return true;
}

bool parse(std::string_view v, semver* p) {
  if (v.empty() || v[0] != 'v') return false;
  v.remove_prefix(1);
  if (!parseNumber(v, &p->major)) return false;
  if (v.empty()) return true;
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseNumber(v, &p->minor)) return false;
  if (v.empty()) return true;
  if (v[0] != '.') return false;
  v.remove_prefix(1);
  if (!parseNumber(v, &p->patch)) return false;
  if (!v.empty() && v[0] == '-' && !parseIdentifiers(v, '+', true, &p->prerelease)) return false;
  std::string_view build;
  if (!v.empty() && v[0] == '+' && !parseIdentifiers(v, '\0', false, &build)) return false;
  return v.empty();
}

int compareNumbers(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x == y ? 0 : (x < y ? -1 : 1);
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return !s.empty();
}

// Identifier by identifier: numbers numerically and below words, words in byte order, and a
// longer list above its prefix; no pre-release at all is above any.
int comparePrerelease(std::string_view x, std::string_view y) {
  if (x == y) return 0;
  if (x.empty()) return 1;
  if (y.empty()) return -1;
  while (!x.empty() && !y.empty()) {
    x.remove_prefix(1);  // "-" or "."
    y.remove_prefix(1);
    size_t ix = x.find('.'), iy = y.find('.');
    std::string_view dx = x.substr(0, ix), dy = y.substr(0, iy);
    x.remove_prefix(ix == std::string_view::npos ? x.size() : ix);
    y.remove_prefix(iy == std::string_view::npos ? y.size() : iy);
    if (dx == dy) continue;
    bool nx = allDigits(dx), ny = allDigits(dy);
    if (nx != ny) return nx ? -1 : 1;
    if (nx) return compareNumbers(dx, dy);
    return dx < dy ? -1 : 1;
  }
  return x.empty() ? -1 : 1;
}

std::string withV(std::string_view v) {
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  return "v" + std::string(v);
}

bool isHexLower(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// Ends in "-dirty", or in "-<digits>-g<hex digits>": what a version-control description
// appends to the last tag.
bool hasDescriptionSuffix(std::string_view v) {
  if (textx::HasSuffix(v, "-dirty")) return true;
  size_t g = v.rfind("-g");
  if (g == std::string_view::npos || g + 2 == v.size()) return false;
  for (char c : v.substr(g + 2))
    if (!isHexLower(c)) return false;
  size_t i = g;
  while (i > 0 && isDigit(v[i - 1])) --i;
  return i < g && i > 0 && v[i - 1] == '-';
}

}  // namespace

bool Disabled() {
  const char* v = std::getenv("VANTOR_NO_UPDATE");
  std::string s = textx::ToLower(textx::TrimSpace(v ? v : ""));
  return s == "1" || s == "yes" || s == "true";
}

bool IsReleaseVersion(std::string_view version) {
  std::string v = withV(textx::TrimSpace(version));
  semver p;
  return parse(v, &p) && !hasDescriptionSuffix(v);
}

int compareVersions(std::string_view a, std::string_view b) {
  std::string va = withV(a), vb = withV(b);
  semver pa, pb;
  bool oka = parse(va, &pa), okb = parse(vb, &pb);
  if (!oka || !okb) return oka == okb ? 0 : (oka ? 1 : -1);
  if (int c = compareNumbers(pa.major, pb.major)) return c;
  if (int c = compareNumbers(pa.minor, pb.minor)) return c;
  if (int c = compareNumbers(pa.patch, pb.patch)) return c;
  return comparePrerelease(pa.prerelease, pb.prerelease);
}

bool validStableRelease(const Release& release) {
  std::string v = withV(release.TagName);
  semver p;
  return parse(v, &p) && p.prerelease.empty() && !release.Draft && !release.Prerelease;
}

}  // namespace vantor::update
