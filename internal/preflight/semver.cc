#include "internal/preflight/semver.h"

#include <optional>

namespace vantor::preflight {

namespace {

struct parsedVersion {
  std::string_view major, minor = "0", patch = "0";
  std::string_view prerelease;  // with its leading "-", or empty
};

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool isIdentChar(char ch) { return isDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-'; }
bool isNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (!isDigit(ch)) return false;
  }
  return true;
}

// A decimal number without leading zeros at the start of v; v keeps the rest.
std::optional<std::string_view> takeNumber(std::string_view& v) {
  size_t i = 0;
  while (i < v.size() && isDigit(v[i])) ++i;
  if (i == 0 || (v[0] == '0' && i > 1)) return std::nullopt;
  std::string_view n = v.substr(0, i);
  v.remove_prefix(i);
  return n;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; with numeric_rule, numeric ones
// without leading zeros.
bool validIdentifiers(std::string_view s, bool numeric_rule) {
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') {
      if (!isIdentChar(s[i])) return false;
      continue;
    }
    std::string_view id = s.substr(start, i - start);
    if (id.empty()) return false;
    if (numeric_rule && isNumeric(id) && id.size() > 1 && id[0] == '0') return false;
    start = i + 1;
  }
  return true;
}

std::optional<parsedVersion> parse(std::string_view v) {
  if (v.empty() || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  parsedVersion p;
  auto major = takeNumber(v);
  if (!major) return std::nullopt;
  p.major = *major;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto minor = takeNumber(v);
  if (!minor) return std::nullopt;
  p.minor = *minor;
  if (v.empty()) return p;
  if (v[0] != '.') return std::nullopt;
  v.remove_prefix(1);
  auto patch = takeNumber(v);
  if (!patch) return std::nullopt;
  p.patch = *patch;
  if (!v.empty() && v[0] == '-') {
    size_t end = v.find('+');
    std::string_view pre = v.substr(0, end);
    if (!validIdentifiers(pre.substr(1), true)) return std::nullopt;
    p.prerelease = pre;
    v.remove_prefix(pre.size());
  }
  if (!v.empty() && v[0] == '+') {
    if (!validIdentifiers(v.substr(1), false)) return std::nullopt;
    v = {};
  }
  if (!v.empty()) return std::nullopt;
  return p;
}

// Numbers of any length without leading zeros: the longer is larger, else byte order.
int compareNumbers(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Identifier by identifier: numeric ones by value and below alphanumeric ones, others in
// byte order; when one list is a prefix of the other, the longer ranks higher.
int comparePrerelease(std::string_view x, std::string_view y) {
  if (x == y) return 0;
  if (x.empty()) return 1;  // a release ranks above its pre-releases
  if (y.empty()) return -1;
  x.remove_prefix(1);
  y.remove_prefix(1);
  while (!x.empty() && !y.empty()) {
    size_t dx = x.find('.'), dy = y.find('.');
    std::string_view ix = x.substr(0, dx), iy = y.substr(0, dy);
    if (ix != iy) {
      bool nx = isNumeric(ix), ny = isNumeric(iy);
      if (nx != ny) return nx ? -1 : 1;
      if (nx) return compareNumbers(ix, iy);
      return ix < iy ? -1 : 1;
    }
    x = dx == std::string_view::npos ? std::string_view() : x.substr(dx + 1);
    y = dy == std::string_view::npos ? std::string_view() : y.substr(dy + 1);
  }
  if (x.empty() && y.empty()) return 0;
  return x.empty() ? -1 : 1;
}

}  // namespace

bool semverValid(std::string_view v) { return parse(v).has_value(); }

int semverCompare(std::string_view a, std::string_view b) {
  auto pa = parse(a), pb = parse(b);
  if (!pa || !pb) return pa ? 1 : (pb ? -1 : 0);
  if (int c = compareNumbers(pa->major, pb->major)) return c;
  if (int c = compareNumbers(pa->minor, pb->minor)) return c;
  if (int c = compareNumbers(pa->patch, pb->patch)) return c;
  return comparePrerelease(pa->prerelease, pb->prerelease);
}

}  // namespace vantor::preflight
