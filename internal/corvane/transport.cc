#include "internal/corvane/transport.h"

#include <array>
#include <vector>

#include "internal/corvane/mode.h"
#include "internal/jsonx/decode.h"
#include "internal/output/output.h"
#include "internal/redact/redact.h"
#include "internal/textx/format.h"

namespace vantor::corvane {

namespace {

constexpr size_t kMaxPlainReason = 512;

bool isStrippedHeader(std::string_view key) {
  return textx::EqualFold(key, "Cookie") || textx::EqualFold(key, "Authorization") ||
         (key.size() >= 10 && textx::EqualFold(key.substr(0, 10), "X-Corvane-"));
}

// Reads a little of an answer that is given up, so a short one leaves its connection
// reusable, and closes it.
void discardBody(httpx::Response& resp) {
  if (!resp.Body) return;
  (void)httpx::ReadAtMost(*resp.Body, 2 << 10);
  (void)resp.Body->Close();  // given up: a failed close loses nothing
}

// Reads at most limit bytes; a read failure ends the reading and keeps what was read.
std::string readSome(httpx::Body& body, size_t limit) {
  std::string out;
  char buf[16 * 1024];
  while (out.size() < limit) {
    auto r = body.Read(buf, std::min(sizeof buf, limit - out.size()));
    if (!r.ok() || *r == 0) break;
    out.append(buf, *r);
  }
  return out;
}

// "could not reach Corvane: %w"; for a write that went out whole before the failure (the
// backend may have acted on it), "sent to Corvane, but no answer came: %w", whose cause says
// that the write is not sent again. It is a time-out when its cause is one, so that a stalled
// backend is reported as a time-out like a stalled Google host.
class unreachableError : public errs::ErrorNode, public ctx::TimeoutReporter {
 public:
  unreachableError(errs::Error cause, bool sent) : cause_(std::move(cause)), sent_(sent) {}
  std::string Message() const override {
    return (sent_ ? "sent to Corvane, but no answer came: " : "could not reach Corvane: ") + cause_.Message();
  }
  errs::Error Unwrap() const override { return cause_; }
  bool Timeout() const override {
    const auto* reporter = errs::As<ctx::TimeoutReporter>(cause_);
    return reporter != nullptr && reporter->Timeout();
  }

 private:
  errs::Error cause_;
  bool sent_;
};

// Whether a failed request was a write that had gone out whole: see httpx::NetError::Sent.
bool sentWrite(const httpx::Request& req, const errs::Error& err) {
  const auto* net = errs::As<httpx::NetError>(err);
  return net != nullptr && net->Sent && !httpx::IsReadOnlyMethod(req.Method.empty() ? "GET" : req.Method);
}

bool isRedirectStatus(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The refusal of a redirect that the backend answered: a relayed call is answered by the
// backend alone, and the token-free request a client would send to the other server would
// take the caller's request (its body and headers) where nobody asked it to go. The target is
// redacted as URLs in error texts are.
errs::Error redirectRefusal(const httpx::Request& sent, const httpx::Response& resp, const std::string& location) {
  std::string target = "<redacted-url>";
  if (auto u = sent.URL.Parse(location); u.ok()) {
    if (auto shown = redact::RedactURL(u->String())) target = *shown;
  }
  target = output::SanitizeTerminal(redact::RedactSentCredentials(target));
  return errs::Make<RelayError>(
      "corvane_bad_response",
      textx::Sprintf("Corvane's backend answered the %s with a redirect (%d %s) to %s; a relayed call is answered by "
                     "the backend alone, so vantor does not follow it.",
                     sent.Method.empty() ? "GET" : sent.Method, resp.StatusCode, httpx::StatusText(resp.StatusCode),
                     target),
      resp.StatusCode, true);
}

std::vector<std::string_view> splitSlash(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

bool IsRelayedHost(std::string_view host) {
  static constexpr std::array<std::string_view, 7> kHosts = {
      "androidpublisher.googleapis.com", "www.googleapis.com",           "playdeveloperreporting.googleapis.com",
      "playintegrity.googleapis.com",    "playcustomapp.googleapis.com", "gamesconfiguration.googleapis.com",
      "gamesmanagement.googleapis.com",
  };
  for (std::string_view h : kHosts) {
    if (h == host) return true;
  }
  return false;
}

httpx::TransportPtr Transport::base() const { return Base ? Base : httpx::DefaultTransport(); }

errs::Result<urlx::URL> Transport::relayURL(const urlx::URL& google) const {
  std::string host = textx::ToLower(google.Hostname());
  if (!IsRelayedHost(host) || !textx::EqualFold(google.Scheme, "https")) {
    return localErrorf("google_play_host_not_relayed", "%s is not reachable through Corvane.", host);
  }
  auto backend = urlx::Parse(Config.BackendURL);
  if (!backend.ok() || backend->Scheme.empty() || backend->Host.empty()) {
    return localError("corvane_unconfigured", "CORVANE_BACKEND_URL is not a valid URL.");
  }
  std::string google_path = google.EscapedPath();
  if (textx::HasPrefix(google_path, "/")) google_path.erase(0, 1);
  std::string raw = backend->EscapedPath();
  while (!raw.empty() && raw.back() == '/') raw.pop_back();
  raw += kRelayPathPrefix;
  raw += host;
  raw += '/';
  raw += google_path;

  urlx::URL out;
  out.Scheme = backend->Scheme;
  out.Host = backend->Host;
  if (out.SetPath(raw)) return localError("google_play_invalid_path", "invalid Google request path.");
  out.RawQuery = google.RawQuery;
  return out;
}

errs::Result<httpx::Response> Transport::RoundTrip(const ctx::Context& c, httpx::Request& req) {
  if (isLoopback(req.URL.Hostname())) return base()->RoundTrip(c, req);

  auto target = relayURL(req.URL);
  if (!target.ok()) {
    closeRequestBody(req);
    return target.error();
  }
  if (auto err = Config.validate()) {
    closeRequestBody(req);
    return err;
  }

  httpx::Request out = req;
  out.URL = std::move(target).value();
  out.Host.clear();
  auto& headers = out.Header.raw();
  for (auto it = headers.begin(); it != headers.end();) {
    it = isStrippedHeader(it->first) ? headers.erase(it) : std::next(it);
  }
  Config.SetTeamHeaders(out.Header);
  if (IsProjectID(Config.ProjectID)) out.Header.Set("X-Corvane-Project-ID", Config.ProjectID);
  if (!Config.Account.empty()) out.Header.Set("X-Corvane-Google-Play-Account", Config.Account);
  if (auto err = withKnownLength(out)) return err;

  auto resp = base()->RoundTrip(c, out);
  if (!resp.ok()) return errs::Make<unreachableError>(resp.error(), sentWrite(out, resp.error()));

  if (std::string code = resp->Header.Get(kRelayErrorHeader); !code.empty()) {
    std::string body;
    if (resp->Body) {
      body = readSome(*resp->Body, kMaxRefusalBody);
      (void)resp->Body->Close();  // read as far as it will be: a failed close loses nothing
    }
    RelayError refusal = parseRelayError(resp->StatusCode, code, body);
    refusal.PackageName = PackageFromPath(req.URL.EscapedPath());
    return errs::Make<RelayError>(std::move(refusal));
  }
  // A 308 without a Location is a resumable upload's progress answer, not a redirect.
  if (std::string location = resp->Header.Get("Location"); isRedirectStatus(resp->StatusCode) && !location.empty()) {
    discardBody(*resp);
    return redirectRefusal(out, *resp, location);
  }
  resp->Request = std::make_shared<const httpx::Request>(req);
  resp->AnsweredBy = std::string(kAnsweredBy);
  return resp;
}

std::shared_ptr<Transport> NewTransport() { return std::make_shared<Transport>(ConfigFromEnv()); }

httpx::Client NewHTTPClient() { return httpx::Client(NewTransport()); }

errs::Error withKnownLength(httpx::Request& req) {
  if (!req.HasBody() || req.ContentLength > 0) return {};
  auto data = httpx::ReadAtMost(*req.Body, kMaxRelayBody + 1);
  (void)req.Body->Close();  // read as far as it will be: a failed close loses nothing
  if (!data.ok()) return data.error();
  if (data->size() > kMaxRelayBody) {
    return localError("payload_too_large", "this request body is larger than the 32 MiB Corvane relays.");
  }
  httpx::SetBodyBytes(req, std::move(data).value());
  return {};
}

RelayError parseRelayError(int status, std::string_view header_value, std::string_view body) {
  RelayError out(textx::TrimSpace(header_value), "", status, false);
  bool is_error = false;
  std::string code, reason;
  errs::Error err = jsonx::UnmarshalRecord(
      body, jsonx::DecodePolicy::kLenient, "corvane.relayEnvelope",
      [&](jsonx::ObjectReader& r) { r.Read("error", &is_error).Read("code", &code).Read("reason", &reason); });
  if (err) {
    std::string text = textx::TrimSpace(body);
    if (!text.empty() && text.size() <= kMaxPlainReason) out.Reason = text;
  } else {
    if (std::string c = textx::TrimSpace(code); !c.empty()) out.Code = c;
    out.Reason = textx::TrimSpace(reason);
  }
  // What the backend says reaches the user's terminal: no control sequences, and not the Team
  // token should the backend quote the request. The code is kept as received, since it
  // decides the exit code and the hint; it is cleaned where it is printed.
  out.Reason = output::SanitizeTerminal(redact::RedactSentCredentials(out.Reason));
  return out;
}

std::string PackageFromPath(std::string_view escaped_path) {
  size_t begin = escaped_path.find_first_not_of('/');
  if (begin == std::string_view::npos) return "";
  size_t end = escaped_path.find_last_not_of('/');
  std::vector<std::string_view> segments = splitSlash(escaped_path.substr(begin, end - begin + 1));
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] != "applications") continue;
    std::string_view taken = segments[i + 1];
    if (taken == "internalappsharing" && i + 2 < segments.size()) taken = segments[i + 2];
    taken = taken.substr(0, taken.find(':'));
    auto decoded = urlx::PathUnescape(taken);
    return decoded.ok() ? std::move(decoded).value() : std::string(taken);
  }
  return "";
}

void closeRequestBody(const httpx::Request& req) { req.CloseBody(); }

}  // namespace vantor::corvane
