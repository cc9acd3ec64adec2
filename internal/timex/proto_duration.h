// Durations in the JSON form of the protocol-buffer Duration type ("604800s", "1.5s",
// "-0.25s"), as the Google APIs write them in request and answer bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantor::timex {

// A Duration value: whole seconds and nanoseconds, both with the sign of the duration.
struct ProtoDuration {
  int64_t Seconds = 0;
  int32_t Nanos = 0;

  // Strictly above zero.
  bool Positive() const { return Seconds > 0 || (Seconds == 0 && Nanos > 0); }
};

// The largest number of whole seconds a Duration holds (about 10,000 years).
inline constexpr int64_t kMaxProtoDurationSeconds = 315576000000;

// Parses the JSON form: an optional "-", whole seconds without leading zeros ("0" alone is
// allowed), optionally "." and one to nine decimals, then "s". Nothing else is accepted: no
// "+", no blanks, no exponent, no other unit. The whole seconds must lie within
// ±kMaxProtoDurationSeconds. nullopt when the text is not such a duration.
std::optional<ProtoDuration> ParseProtoDuration(std::string_view s);

}  // namespace vantor::timex
