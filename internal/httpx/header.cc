#include "internal/httpx/header.h"

namespace vantor::httpx {

namespace {

bool isTokenByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  for (char c : key) {
    if (!isTokenByte(static_cast<unsigned char>(c))) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

bool ValidHeaderFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ValidHeaderFieldValue(std::string_view value) {
  for (char c : value) {
    auto uc = static_cast<unsigned char>(c);
    if ((uc < 0x20 && uc != '\t') || uc == 0x7f) return false;
  }
  return true;
}

void Header::Add(std::string_view key, std::string value) { m_[CanonicalHeaderKey(key)].push_back(std::move(value)); }

void Header::Set(std::string_view key, std::string value) { m_[CanonicalHeaderKey(key)] = {std::move(value)}; }

std::string Header::Get(std::string_view key) const {
  const auto& values = Values(key);
  return values.empty() ? std::string() : values.front();
}

const std::vector<std::string>& Header::Values(std::string_view key) const {
  static const std::vector<std::string> kEmpty;
  auto it = m_.find(CanonicalHeaderKey(key));
  return it == m_.end() ? kEmpty : it->second;
}

void Header::Del(std::string_view key) {
  auto it = m_.find(CanonicalHeaderKey(key));
  if (it != m_.end()) m_.erase(it);
}

bool Header::Has(std::string_view key) const { return m_.find(CanonicalHeaderKey(key)) != m_.end(); }

}  // namespace vantor::httpx
