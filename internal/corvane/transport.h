// The relay transport: in relay mode every request of a Play-family API client is rewritten
// into a request to the Corvane backend, which signs it with the Team's Google Play service
// account and forwards it to Google. The backend's answer comes back as Google's answer,
// unless the backend refused the request, which becomes a RelayError.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/corvane/config.h"
#include "internal/corvane/relay_error.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/urlx/url.h"

namespace vantor::corvane {

// The path below the backend's base path under which Google requests are relayed.
inline constexpr std::string_view kRelayPathPrefix = "/api/teams/self/google-play/relay/";
// The response header that marks a refusal of the backend; its value is the relay code.
inline constexpr std::string_view kRelayErrorHeader = "X-Corvane-Relay-Error";
// The largest request body of unknown length that is buffered and relayed (32 MiB).
inline constexpr size_t kMaxRelayBody = size_t{32} << 20;
// How much of a refusal's body is read.
inline constexpr size_t kMaxRefusalBody = size_t{64} << 10;
// httpx::Response::AnsweredBy of every answer the backend relays.
inline constexpr std::string_view kAnsweredBy = "Corvane's backend";

// Whether the host (lower case, without port) is one of the Google API hosts that the
// backend relays.
bool IsRelayedHost(std::string_view host);

class Transport : public httpx::Transport {
 public:
  Transport() = default;
  explicit Transport(corvane::Config config, httpx::TransportPtr base = nullptr)
      : Base(std::move(base)), Config(std::move(config)) {}

  // Loopback requests go to the base transport untouched; requests for a relayed host over
  // https are sent to the backend; anything else fails locally without a request. A
  // transport failure reads "could not reach Corvane: %w", or for a write that went out
  // whole (httpx::NetError::Sent) "sent to Corvane, but no answer came: %w"; a refusal is a
  // RelayError. A redirect that the backend answers (a 301, 302, 303, 307 or 308 with a
  // Location) is not handed up to be followed: it fails with the RelayError
  // "corvane_bad_response" naming its redacted target, so no other server gets the request.
  // The Team token thus goes only to the backend, its own origin, whatever URL a request
  // names (a redirect's target, an upload session): never to a Google or loopback host. It
  // is noted for redaction (redact::NoteSentCredential), so no error text repeats it.
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override;

  // The backend URL for a Google URL: the backend's scheme, host and base path, then
  // kRelayPathPrefix, the Google host and the Google path (escapes kept), and the Google
  // query.
  errs::Result<urlx::URL> relayURL(const urlx::URL& google) const;

  // The next transport; the process-wide default transport when unset.
  httpx::TransportPtr Base;
  // The settings, taken once; only the token is read again for every request.
  corvane::Config Config;

 private:
  httpx::TransportPtr base() const;
};

// A transport with the settings of the environment and the default base transport.
std::shared_ptr<Transport> NewTransport();

// An HTTP client over NewTransport() without an overall time limit (the caller's context
// bounds each call).
httpx::Client NewHTTPClient();

// Gives a body of unknown length a known length and a replayable source: it is read whole
// (at most kMaxRelayBody bytes, else "payload_too_large") and closed. Bodies of declared
// length and empty bodies are left as they are.
errs::Error withKnownLength(httpx::Request& req);

// The failure of a refusal: the code from the header, replaced by a non-blank `code` of the
// JSON envelope; the reason from the envelope, or the body text itself when it is not JSON
// and at most 512 bytes. Texts are cleared of terminal control sequences.
RelayError parseRelayError(int status, std::string_view header_value, std::string_view body);

// The package name in a Play Developer API path (the segment after "applications", or after
// "applications/internalappsharing"), or "".
std::string PackageFromPath(std::string_view escaped_path);

// Closes the request's body when it has one.
void closeRequestBody(const httpx::Request& req);

}  // namespace vantor::corvane
