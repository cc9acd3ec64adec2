#include "internal/playclient/retry.h"

#include <cstdlib>
#include <mutex>
#include <random>
#include <string>

#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::playclient {

namespace {

using std::chrono::seconds;

std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

// A whole number for the range that matters here: an optional sign and decimal digits.
std::optional<int64_t> parseWholeNumber(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    if (n > (INT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + (ch - '0');
  }
  return neg ? -n : n;
}

// The process-wide source of the jitter, seeded once from the system.
int64_t processInt63n(int64_t n) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(rng);
}

// ---- HTTP dates (RFC 9110, section 5.6.7), read strictly by their layouts ----

constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class Elem { kLiteral, kShortDay, kLongDay, kDay2, kDayUnder, kMonth, kYear4, kYear2, kHour, kMin2, kSec2, kZone };

struct LayoutElem {
  Elem kind;
  std::string_view text = {};
};

// "Mon, 02 Jan 2006 15:04:05 GMT"
constexpr LayoutElem kIMFFixdate[] = {{Elem::kShortDay}, {Elem::kLiteral, ", "},  {Elem::kDay2},  {Elem::kLiteral, " "},
                                      {Elem::kMonth},    {Elem::kLiteral, " "},   {Elem::kYear4}, {Elem::kLiteral, " "},
                                      {Elem::kHour},     {Elem::kLiteral, ":"},   {Elem::kMin2},  {Elem::kLiteral, ":"},
                                      {Elem::kSec2},     {Elem::kLiteral, " GMT"}};
// "Monday, 02-Jan-06 15:04:05 MST"
constexpr LayoutElem kRFC850[] = {{Elem::kLongDay}, {Elem::kLiteral, ", "}, {Elem::kDay2},  {Elem::kLiteral, "-"},
                                  {Elem::kMonth},   {Elem::kLiteral, "-"},  {Elem::kYear2}, {Elem::kLiteral, " "},
                                  {Elem::kHour},    {Elem::kLiteral, ":"},  {Elem::kMin2},  {Elem::kLiteral, ":"},
                                  {Elem::kSec2},    {Elem::kLiteral, " "},  {Elem::kZone}};
// "Mon Jan _2 15:04:05 2006"
constexpr LayoutElem kASCTime[] = {{Elem::kShortDay}, {Elem::kLiteral, " "}, {Elem::kMonth}, {Elem::kLiteral, " "},
                                   {Elem::kDayUnder}, {Elem::kLiteral, " "}, {Elem::kHour},  {Elem::kLiteral, ":"},
                                   {Elem::kMin2},     {Elem::kLiteral, ":"}, {Elem::kSec2},  {Elem::kLiteral, " "},
                                   {Elem::kYear4}};

bool isDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The index of the name the value starts with (case ignored), consuming it.
template <size_t N>
std::optional<int> lookupName(std::string_view& value, const std::string_view (&names)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (value.size() >= names[i].size() && textx::EqualFold(value.substr(0, names[i].size()), names[i])) {
      value.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// One or two digits; exactly two when fixed.
std::optional<int> getNum(std::string_view& value, bool fixed) {
  if (!isDigit(value, 0)) return std::nullopt;
  if (!isDigit(value, 1)) {
    if (fixed) return std::nullopt;
    int n = value[0] - '0';
    value.remove_prefix(1);
    return n;
  }
  int n = (value[0] - '0') * 10 + (value[1] - '0');
  value.remove_prefix(2);
  return n;
}

std::string_view cutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// A literal of the layout; a blank in it matches any run of blanks.
bool skipLiteral(std::string_view& value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value.empty() && value[0] != ' ') return false;
      prefix = cutSpace(prefix);
      value = cutSpace(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// "+h" / "-h" hour offsets up to 23 after a zone name: the length taken, 0 for none.
size_t signedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  size_t n = 1;
  int64_t x = 0;
  while (isDigit(value, n)) {
    x = x * 10 + (value[n] - '0');
    if (x > 1000) return 0;
    ++n;
  }
  if (n == 1 || x > 23) return 0;
  return n;
}

// A time-zone abbreviation ("MST", "GMT+3", "CEST"): its length, 0 when there is none.
size_t zoneLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.size() >= 4 && (value.substr(0, 4) == "ChST" || value.substr(0, 4) == "MeST")) return 4;
  if (value.substr(0, 3) == "GMT") return 3 + signedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return signedOffsetLength(value);
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return value[3] == 'T' || value.substr(0, 4) == "WITA" ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

bool isLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

template <size_t N>
std::optional<timex::Time> parseLayout(std::string_view value, const LayoutElem (&layout)[N]) {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, nsec = 0, offset = 0;
  for (const LayoutElem& e : layout) {
    switch (e.kind) {
      case Elem::kLiteral:
        if (!skipLiteral(value, e.text)) return std::nullopt;
        break;
      case Elem::kShortDay:
        if (!lookupName(value, kShortDays)) return std::nullopt;
        break;
      case Elem::kLongDay:
        if (!lookupName(value, kLongDays)) return std::nullopt;
        break;
      case Elem::kMonth: {
        auto m = lookupName(value, kShortMonths);
        if (!m) return std::nullopt;
        month = *m + 1;
        break;
      }
      case Elem::kDay2:
      case Elem::kDayUnder: {
        if (e.kind == Elem::kDayUnder && !value.empty() && value[0] == ' ') value.remove_prefix(1);
        auto d = getNum(value, e.kind == Elem::kDay2);
        if (!d) return std::nullopt;
        day = *d;
        break;
      }
      case Elem::kYear4:
        if (value.size() < 4 || !isDigit(value, 0) || !isDigit(value, 1) || !isDigit(value, 2) || !isDigit(value, 3)) {
          return std::nullopt;
        }
        year = std::atoi(std::string(value.substr(0, 4)).c_str());
        value.remove_prefix(4);
        break;
      case Elem::kYear2:
        if (!isDigit(value, 0) || !isDigit(value, 1)) return std::nullopt;
        year = (value[0] - '0') * 10 + (value[1] - '0');
        year += year >= 69 ? 1900 : 2000;
        value.remove_prefix(2);
        break;
      case Elem::kHour: {
        auto h = getNum(value, false);
        if (!h || *h >= 24) return std::nullopt;
        hour = *h;
        break;
      }
      case Elem::kMin2: {
        auto m = getNum(value, true);
        if (!m || *m >= 60) return std::nullopt;
        min = *m;
        break;
      }
      case Elem::kSec2: {
        auto s = getNum(value, true);
        if (!s || *s >= 60) return std::nullopt;
        sec = *s;
        // A fraction of the second that the layout does not show is still read.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && isDigit(value, 1)) {
          size_t n = 1;
          int64_t frac = 0;
          int digits = 0;
          while (isDigit(value, n)) {
            if (digits < 9) {
              frac = frac * 10 + (value[n] - '0');
              ++digits;
            }
            ++n;
          }
          while (digits < 9) {
            frac *= 10;
            ++digits;
          }
          nsec = static_cast<int>(frac);
          value.remove_prefix(n);
        }
        break;
      }
      case Elem::kZone: {
        if (value.substr(0, 3) == "UTC") {
          value.remove_prefix(3);
          break;
        }
        size_t n = zoneLength(value);
        if (n == 0) return std::nullopt;
        std::string_view zone = value.substr(0, n);
        value.remove_prefix(n);
        // An unknown abbreviation counts as UTC; "GMT+h" carries its offset.
        if (zone.size() > 3 && zone.substr(0, 3) == "GMT") {
          if (auto h = parseWholeNumber(zone.substr(3))) offset = static_cast<int>(*h) * 3600;
        }
        break;
      }
    }
  }
  if (!value.empty()) return std::nullopt;
  if (day < 1 || day > daysIn(month, year)) return std::nullopt;
  return timex::Time::Date(year, month, day, hour, min, sec, nsec, offset);
}

std::optional<timex::Time> parseHTTPDate(std::string_view value) {
  if (auto t = parseLayout(value, kIMFFixdate)) return t;
  if (auto t = parseLayout(value, kRFC850)) return t;
  return parseLayout(value, kASCTime);
}

}  // namespace

errs::Result<RetryPolicy> retrySettings(const config::Config* cfg) {
  RetryPolicy p;
  if (cfg != nullptr) {
    if (cfg->MaxRetriesConfigured()) p.MaxRetries = static_cast<int>(cfg->MaxRetries);
    std::string delay = textx::TrimSpace(cfg->RetryDelay);
    if (!delay.empty()) {
      auto d = timex::ParseDuration(delay);
      if (!d.ok() || *d <= timex::Duration::zero()) return errs::Errorf("invalid retry_delay %q", delay);
      p.BaseDelay = *d;
    }
  }
  if (std::string v = envTrimmed("VANTOR_MAX_RETRIES"); !v.empty()) {
    auto n = parseWholeNumber(v);
    if (!n || *n < kMinEnvRetries || *n > kMaxEnvRetries) {
      return errs::Errorf("VANTOR_MAX_RETRIES must be between 0 and 30, got %q", v);
    }
    p.MaxRetries = static_cast<int>(*n);
  }
  if (std::string v = envTrimmed("VANTOR_RETRY_DELAY"); !v.empty()) {
    auto d = timex::ParseDuration(v);
    if (!d.ok() || *d <= timex::Duration::zero()) {
      return errs::Errorf("VANTOR_RETRY_DELAY must be a positive duration, got %q", v);
    }
    p.BaseDelay = *d;
  }
  return p;
}

errs::Error ApplyRetryPolicy(httpx::Client& client, const config::Config* cfg) {
  auto settings = retrySettings(cfg);
  if (!settings.ok()) return errs::Errorf("resolve retry settings: %w", settings.error());
  client.Transport = std::make_shared<retryTransport>(client.Transport, settings->MaxRetries, settings->BaseDelay);
  return {};
}

bool isRetryableMethod(std::string_view method) { return httpx::IsReadOnlyMethod(method); }

bool isTransientResponse(const httpx::Response* resp, const errs::Error& err) {
  if (err) {
    if (const corvane::RelayError* relay = corvane::AsRelayError(err)) return relay->Code == "google_play_unreachable";
    // A refused token (revoked key, refused refresh) stays refused however often it is asked.
    if (errs::As<errkind::AuthError>(err) != nullptr) return false;
    return true;
  }
  if (resp == nullptr) return false;
  switch (resp->StatusCode) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

std::optional<timex::Duration> parseRetryAfter(std::string_view value, const timex::Time& now) {
  std::string text = textx::TrimSpace(value);
  if (text.empty()) return std::nullopt;
  if (auto secs = parseWholeNumber(text)) {
    if (*secs >= 0) {
      // Anything beyond the cap is capped by the caller; keep far-off values from overflowing.
      constexpr int64_t kMaxSeconds = int64_t{1} << 32;
      return seconds(std::min(*secs, kMaxSeconds));
    }
  }
  auto when = parseHTTPDate(text);
  if (!when || !when->After(now)) return std::nullopt;
  return when->Sub(now);
}

errs::Error sleepWithContext(const ctx::Context& c, timex::Duration d) {
  if (d <= timex::Duration::zero()) return {};
  return c.Sleep(std::chrono::duration_cast<ctx::Duration>(d));
}

timex::Duration retryTransport::retryDelay(const ctx::Context& c, int attempt, const httpx::Response* resp) const {
  if (resp != nullptr) {
    if (auto d = parseRetryAfter(resp->Header.Get("Retry-After"), runctx::Now(c)))
      return minDuration(*d, kMaxRetryDelay);
  }
  timex::Duration value = baseDelay > timex::Duration::zero() ? baseDelay : kDefaultRetryDelay;
  for (int i = 0; i < attempt && value < kMaxRetryDelay; ++i) value = minDuration(value * 2, kMaxRetryDelay);
  // Four tenths of the value, rounded toward zero, without overflow for very long delays.
  const int64_t v = value.count();
  const auto jitter = static_cast<int64_t>(static_cast<__int128>(v) * 4 / 10);
  if (jitter <= 0) return value;
  const auto floor = static_cast<int64_t>(static_cast<__int128>(v) * 8 / 10);
  const int64_t drawn = randInt63n ? randInt63n(jitter) : processInt63n(jitter);
  return minDuration(timex::Duration(timex::SaturatingAdd(floor, drawn)), kMaxRetryDelay);
}

errs::Result<httpx::Response> retryTransport::RoundTrip(const ctx::Context& c, httpx::Request& req) {
  httpx::TransportPtr b = base ? base : httpx::DefaultTransport();
  if (maxRetries <= 0 || !isRetryableMethod(req.Method) || (req.HasBody() && !req.GetBody)) {
    return b->RoundTrip(c, req);
  }
  for (int attempt = 0;; ++attempt) {
    std::optional<httpx::Request> fresh;
    if (attempt > 0 && req.GetBody) {
      auto body = req.GetBody();
      if (!body.ok()) return errs::Errorf("recreate request body for retry: %w", body.error());
      fresh = req;
      fresh->Body = std::move(*body);
    }
    errs::Result<httpx::Response> result = b->RoundTrip(c, fresh ? *fresh : req);
    const httpx::Response* resp = result.ok() ? &*result : nullptr;
    if (attempt >= maxRetries || !isTransientResponse(resp, result.error())) return result;
    if (resp != nullptr && resp->Body) {
      (void)httpx::ReadAtMost(*resp->Body, kMaxDiscardBytes);
      (void)resp->Body->Close();
    }
    const timex::Duration wait = retryDelay(c, attempt, resp);
    errs::Error slept = sleep ? sleep(c, wait) : sleepWithContext(c, wait);
    if (slept) return slept;
  }
}

}  // namespace vantor::playclient
