// Skimming JSON text: walking the members of an object or the elements of an array by their
// brackets and quotes, without building values or checking what lies between them. For
// large documents of the program's own (the embedded schema index) where one part is wanted:
// the part found is then read with Parse or Value::Raw, which check it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::jsonx {

inline bool isSkimBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline size_t SkimBlanks(std::string_view s, size_t pos) {
  while (pos < s.size() && isSkimBlank(s[pos])) ++pos;
  return pos;
}

// The end of the string that starts at pos (just past its closing quote), or npos.
size_t SkimString(std::string_view s, size_t pos);

// The end of the JSON value that starts at pos, found by its brackets and quotes without
// checking what lies between them (the definition found is checked when it is decoded), or
// npos when the text ends first.
size_t SkimValue(std::string_view s, size_t pos);

// Calls f(key, value text) for each member of the object at pos, in order, and sets *end
// just past it; false when the text is not an object this skimming follows (a key with
// escapes included) or f returns false.
template <class F>
bool SkimMembers(std::string_view s, size_t pos, F&& f, size_t* end_out = nullptr) {
  pos = SkimBlanks(s, pos);
  if (pos >= s.size() || s[pos] != '{') return false;
  pos = SkimBlanks(s, pos + 1);
  auto closed = [&] {
    if (end_out) *end_out = pos + 1;
    return true;
  };
  if (pos < s.size() && s[pos] == '}') return closed();
  for (;;) {
    if (pos >= s.size() || s[pos] != '"') return false;
    const size_t key_end = SkimString(s, pos);
    if (key_end == std::string_view::npos) return false;
    std::string_view key = s.substr(pos + 1, key_end - pos - 2);
    if (key.find('\\') != std::string_view::npos) return false;
    pos = SkimBlanks(s, key_end);
    if (pos >= s.size() || s[pos] != ':') return false;
    pos = SkimBlanks(s, pos + 1);
    const size_t end = SkimValue(s, pos);
    if (end == std::string_view::npos || !f(key, s.substr(pos, end - pos))) return false;
    pos = SkimBlanks(s, end);
    if (pos < s.size() && s[pos] == '}') return closed();
    if (pos >= s.size() || s[pos] != ',') return false;
    pos = SkimBlanks(s, pos + 1);
  }
}

// The text of the last member named key of the object text (the one a decoder keeps); false
// when there is none or the text is not an object this skimming follows.
inline bool SkimLastMember(std::string_view s, std::string_view key, std::string_view* value) {
  bool found = false;
  const bool read = SkimMembers(s, 0, [&](std::string_view k, std::string_view v) {
    if (k == key) {
      *value = v;
      found = true;
    }
    return true;
  });
  return read && found;
}

// Calls f(element text) for each element of the array text; false as eachMember.
template <class F>
bool SkimElements(std::string_view s, F&& f) {
  size_t pos = SkimBlanks(s, 0);
  if (pos >= s.size() || s[pos] != '[') return false;
  pos = SkimBlanks(s, pos + 1);
  if (pos < s.size() && s[pos] == ']') return true;
  for (;;) {
    const size_t end = SkimValue(s, pos);
    if (end == std::string_view::npos || !f(s.substr(pos, end - pos))) return false;
    pos = SkimBlanks(s, end);
    if (pos < s.size() && s[pos] == ']') return true;
    if (pos >= s.size() || s[pos] != ',') return false;
    pos = SkimBlanks(s, pos + 1);
  }
}

// A plain JSON string without escapes: its text.
inline bool SkimPlainString(std::string_view text, std::string* out) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  text = text.substr(1, text.size() - 2);
  if (text.find('\\') != std::string_view::npos) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  *out = std::string(text);
  return true;
}

}  // namespace vantor::jsonx
