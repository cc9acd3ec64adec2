#include "internal/timex/proto_duration.h"

namespace vantor::timex {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<ProtoDuration> ParseProtoDuration(std::string_view s) {
  if (s.size() < 2 || s.back() != 's') return std::nullopt;
  s.remove_suffix(1);
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || !isDigit(s.front())) return std::nullopt;

  // Whole seconds: "0", or digits without a leading zero, at most the type's range.
  int64_t seconds = 0;
  size_t i = 0;
  if (s[0] == '0') {
    i = 1;
  } else {
    for (; i < s.size() && isDigit(s[i]); ++i) {
      seconds = seconds * 10 + (s[i] - '0');
      if (seconds > kMaxProtoDurationSeconds) return std::nullopt;
    }
  }

  // Nanoseconds: one to nine decimals, scaled to nine digits.
  int32_t nanos = 0;
  if (i < s.size()) {
    if (s[i] != '.') return std::nullopt;
    const size_t first = ++i;
    // Stop past nine digits so that a long fraction cannot overflow the sum.
    for (; i < s.size() && isDigit(s[i]) && i - first < 9; ++i) nanos = nanos * 10 + (s[i] - '0');
    const size_t decimals = i - first;
    if (decimals == 0 || i != s.size()) return std::nullopt;
    for (size_t d = decimals; d < 9; ++d) nanos *= 10;
  }
  if (negative) return ProtoDuration{-seconds, -nanos};
  return ProtoDuration{seconds, nanos};
}

}  // namespace vantor::timex
