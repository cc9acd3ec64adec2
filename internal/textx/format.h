// Text formatting: the verbs %s %d %q %v %x %f %t %w ... over a small argument type, and
// quoting. Messages of the program are written as format strings with these verbs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantor::textx {

// One formatting argument.
class Arg {
 public:
  enum class Kind { kString, kInt, kUint, kFloat, kBool, kStringList, kNil };

  Arg() : kind_(Kind::kNil) {}
  Arg(std::string s) : kind_(Kind::kString), s_(std::move(s)) {}                            // NOLINT
  Arg(std::string_view s) : kind_(Kind::kString), s_(s) {}                                  // NOLINT
  Arg(const char* s) : kind_(Kind::kString), s_(s ? s : "") {}                              // NOLINT
  Arg(bool b) : kind_(Kind::kBool), i_(b ? 1 : 0) {}                                        // NOLINT
  Arg(double d) : kind_(Kind::kFloat), d_(d) {}                                             // NOLINT
  Arg(float d) : kind_(Kind::kFloat), d_(d), float_bits_(32) {}                             // NOLINT
  Arg(std::vector<std::string> list) : kind_(Kind::kStringList), list_(std::move(list)) {}  // NOLINT
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Arg(T v) : kind_(Kind::kInt), i_(static_cast<int64_t>(v)) {}  // NOLINT
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  Arg(T v) : kind_(Kind::kUint), u_(static_cast<uint64_t>(v)) {}  // NOLINT

  Kind kind() const { return kind_; }
  const std::string& str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double d() const { return d_; }
  const std::vector<std::string>& list() const { return list_; }
  // 32 for a float, 64 for a double: the shortest text of a float is the float's own ("0.1").
  int float_bits() const { return float_bits_; }

 private:
  Kind kind_;
  std::string s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::vector<std::string> list_;
  int float_bits_ = 64;
};

// Formats the arguments by the verbs of format. When wrap_indices is given, it receives the indices of the
// arguments consumed by %w, in order.
std::string SprintfArgs(std::string_view format, const std::vector<Arg>& args,
                        std::vector<int>* wrap_indices = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  return SprintfArgs(format, std::vector<Arg>{Arg(args)...});
}

// The %q form: double quotes, backslash escapes, non-printable
// characters as \x, \u or \U escapes, invalid UTF-8 bytes as \x.
std::string Quote(std::string_view s);
// The %+q form: like Quote but every non-ASCII character escaped.
std::string QuoteASCII(std::string_view s);

// The %v form of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// The shortest text that reads back exactly.
std::string FormatFloatShortest(double f, char fmt = 'g', int bitsize = 64);

// Helpers on texts.
std::string TrimSpace(std::string_view s);
// TrimSpace without a copy: the part of s it keeps.
std::string_view TrimSpaceView(std::string_view s);
// The case helpers change and compare ASCII letters only; every other byte stays as it is.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// Lower case with full Unicode case mapping, as far as it matters when the result is compared with ASCII text:
// ASCII letters are lowered, and so are the two characters outside ASCII whose lower case is
// ASCII (U+0130 to "i", the Kelvin sign U+212A to "k"); everything else is kept byte for byte.
// Comparing the result with, or searching it for, an ASCII word gives what the full Unicode
// lower case would give.
std::string LowerForASCIIMatch(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Fields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// s with every non-overlapping occurrence of from, left to right, replaced by to; s itself
// when from is empty.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace vantor::textx
