#include "internal/config/resolve.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "internal/flag/flag.h"
#include "internal/textx/format.h"

namespace vantor::config {

namespace {

std::string getenvTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

// A whole number: an optional sign and decimal digits.
bool parseWholeNumber(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// That many seconds, saturated at the limits of a duration.
timex::Duration seconds(int64_t n) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000;
  if (n > kLimit) return timex::Duration::max();
  if (n < -kLimit) return timex::Duration::min();
  return std::chrono::seconds(n);
}

// One lookup of ParseTimeouts.
timex::Duration timeoutFrom(const char* duration_env, const char* seconds_env, const DurationValue* span,
                            const DurationValue* whole_seconds) {
  if (auto d = timex::ParseDuration(getenvTrimmed(duration_env)); d.ok()) return *d;
  if (int64_t n = 0; parseWholeNumber(getenvTrimmed(seconds_env), &n)) return seconds(n);
  if (span) {
    if (auto [d, ok] = span->Value(); ok) return d;
  }
  if (whole_seconds) {
    if (auto [d, ok] = whole_seconds->Value(); ok) return d;
  }
  return timex::Duration{0};
}

std::pair<ctx::Context, ctx::CancelFunc> withLimit(const ctx::Context& c, timex::Duration d) {
  if (d <= timex::Duration::zero()) return {c, [] {}};
  return ctx::WithTimeout(c, std::chrono::duration_cast<ctx::Duration>(d));
}

}  // namespace

std::string ResolveProfileName(const Config* cfg) {
  if (std::string v = getenvTrimmed("VANTOR_PROFILE"); !v.empty()) return v;
  if (!cfg) return "";
  if (std::string v = textx::TrimSpace(cfg->DefaultProfile); !v.empty()) return v;
  if (cfg->Profiles.size() == 1) return cfg->Profiles[0].Name;
  return "";
}

bool StrictAuthEnabled() {
  auto v = flag::ParseBool(getenvTrimmed("VANTOR_STRICT_AUTH"));
  return v.ok() && *v;
}

Timeouts ParseTimeouts(const Config* cfg) {
  Timeouts t;
  t.Request = timeoutFrom("VANTOR_TIMEOUT", "VANTOR_TIMEOUT_SECONDS", cfg ? &cfg->Timeout : nullptr,
                          cfg ? &cfg->TimeoutSeconds : nullptr);
  t.Upload = timeoutFrom("VANTOR_UPLOAD_TIMEOUT", "VANTOR_UPLOAD_TIMEOUT_SECONDS", cfg ? &cfg->UploadTimeout : nullptr,
                         cfg ? &cfg->UploadTimeoutSeconds : nullptr);
  return t;
}

std::pair<ctx::Context, ctx::CancelFunc> ContextWithTimeout(const ctx::Context& c, const Config* cfg,
                                                            timex::Duration fallback) {
  const timex::Duration limit = ParseTimeouts(cfg).Request;
  return withLimit(c, limit > timex::Duration::zero() ? limit : fallback);
}

std::pair<ctx::Context, ctx::CancelFunc> ContextWithUploadTimeout(const ctx::Context& c, const Config* cfg) {
  return withLimit(c, ParseTimeouts(cfg).Upload);
}

std::pair<ctx::Context, ctx::CancelFunc> ContextForCleanup(const ctx::Context& c, const Config* cfg) {
  const timex::Duration limit = ParseTimeouts(cfg).Request;
  return withLimit(ctx::CleanupContext(c),
                   limit > timex::Duration::zero() ? std::min(limit, kCleanupLimit) : kCleanupLimit);
}

}  // namespace vantor::config
