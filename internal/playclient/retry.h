// The retry layer of every Google API client: repeats idempotent requests (GET, HEAD,
// OPTIONS) that met a transient failure, waiting by the server's Retry-After advice or by an
// exponential back-off with jitter, and gives up when the command's context ends. Its two
// settings come from config.json and the environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/timex/time.h"

namespace vantor::playclient {

inline constexpr int kDefaultMaxRetries = 3;
inline constexpr timex::Duration kDefaultRetryDelay = std::chrono::seconds(1);
// No single wait is longer than this, whatever the server or the settings ask.
inline constexpr timex::Duration kMaxRetryDelay = std::chrono::seconds(30);
// Bounds of VANTOR_MAX_RETRIES.
inline constexpr int kMinEnvRetries = 0;
inline constexpr int kMaxEnvRetries = 30;
// Of an answer that is thrown away before a retry, at most this much is read.
inline constexpr size_t kMaxDiscardBytes = 64 * 1024;

// The two settings of the retry layer.
struct RetryPolicy {
  int MaxRetries = kDefaultMaxRetries;
  timex::Duration BaseDelay = kDefaultRetryDelay;
};

// The settings from the configuration (none: defaults) and then VANTOR_MAX_RETRIES and
// VANTOR_RETRY_DELAY, stopping at the first failure: "invalid retry_delay %q",
// "VANTOR_MAX_RETRIES must be between 0 and 30, got %q",
// "VANTOR_RETRY_DELAY must be a positive duration, got %q".
errs::Result<RetryPolicy> retrySettings(const config::Config* cfg);

class retryTransport : public httpx::Transport {
 public:
  retryTransport() = default;
  retryTransport(httpx::TransportPtr base_transport, int max_retries, timex::Duration base_delay)
      : base(std::move(base_transport)), maxRetries(max_retries), baseDelay(base_delay) {}

  // Sends the request; a GET, HEAD or OPTIONS whose outcome is transient is sent again, up to
  // maxRetries more times. The last outcome reaches the caller unchanged. A wait cut short
  // by the context gives the context's failure; a body that cannot be produced again gives
  // "recreate request body for retry: %w".
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override;

  // The wait before retry number attempt + 1 (attempt counts from 0) after this answer
  // (null when the attempt failed without one). Now comes from the context's clock.
  timex::Duration retryDelay(const ctx::Context& c, int attempt, const httpx::Response* resp) const;

  httpx::TransportPtr base;  // null: httpx::DefaultTransport()
  int maxRetries = kDefaultMaxRetries;
  timex::Duration baseDelay = kDefaultRetryDelay;  // zero or less counts as one second

  // Seams for tests; unset means the real thing.
  // Waits between attempts (default: sleepWithContext).
  std::function<errs::Error(const ctx::Context&, timex::Duration)> sleep;
  // A whole number drawn uniformly from [0, n) for n > 0 (default: a process-wide source).
  std::function<int64_t(int64_t)> randInt63n;
};

// Replaces the client's transport by a retry layer over it (even with 0 retries), with the
// settings of retrySettings; on failure "resolve retry settings: %w" and the client is left
// as it was.
errs::Error ApplyRetryPolicy(httpx::Client& client, const config::Config* cfg);

// True for an outcome worth another attempt: statuses 408, 429, 500, 502, 503 and 504; a
// failure without an answer (network failures, time-outs), except a relay refusal other than
// "google_play_unreachable" and an authentication refusal (retrying cannot make a revoked key
// or a refused refresh valid).
bool isTransientResponse(const httpx::Response* resp, const errs::Error& err);

// The wait a Retry-After value asks for: whole seconds (0 or more), or an HTTP date (the
// IMF-fixdate, RFC 850 and asctime forms) later than now. nullopt otherwise.
std::optional<timex::Duration> parseRetryAfter(std::string_view value, const timex::Time& now);

// Waits d, or until the context ends (its failure is then returned).
errs::Error sleepWithContext(const ctx::Context& c, timex::Duration d);

// Exactly "GET", "HEAD" or "OPTIONS".
bool isRetryableMethod(std::string_view method);

inline timex::Duration minDuration(timex::Duration a, timex::Duration b) { return a < b ? a : b; }

}  // namespace vantor::playclient
