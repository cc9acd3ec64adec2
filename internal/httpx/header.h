// HTTP header fields: keys in canonical MIME form
// ("content-type" is stored as "Content-Type"), several values per key, iteration in key
// order so that whatever is printed from a header is deterministic.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::httpx {

// The canonical form of a key: the first letter and every letter after a "-" upper case,
// the rest lower case ("x-goog-api-key" -> "X-Goog-Api-Key"). A key holding a byte that is
// not valid in a field name (a blank, ":", non-ASCII...) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Whether the text is a valid field name (an RFC 7230 token) and a valid field value (no
// control characters other than horizontal tab).
bool ValidHeaderFieldName(std::string_view name);
bool ValidHeaderFieldValue(std::string_view value);

class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Appends a value to the key's values.
  void Add(std::string_view key, std::string value);
  // Replaces the key's values with this one.
  void Set(std::string_view key, std::string value);
  // The first value of the key, or "".
  std::string Get(std::string_view key) const;
  // Every value of the key (an empty list when absent).
  const std::vector<std::string>& Values(std::string_view key) const;
  void Del(std::string_view key);
  bool Has(std::string_view key) const;

  size_t size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }
  // The stored map itself, for keys that must stay as written.
  Map& raw() { return m_; }
  const Map& raw() const { return m_; }

  bool operator==(const Header& other) const = default;

 private:
  Map m_;
};

}  // namespace vantor::httpx
