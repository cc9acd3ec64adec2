// OAuth 2.0 access tokens in standalone mode: the token record, sources that hand out a
// current token (reusing one until it is about to expire), the stored-token source that
// refreshes with the refresh-token grant, the exchange with a token endpoint, and the
// transport that adds "Authorization: Bearer <token>" to every request.
//
// Secrets (access and refresh tokens, client secrets, assertions) never appear in a failure's
// text or anywhere else that is printed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/timex/time.h"
#include "internal/urlx/url.h"

namespace vantor::playclient {

// A token is replaced this long before it expires, so that it does not expire in flight.
inline constexpr timex::Duration kTokenExpiryDelta = std::chrono::seconds(10);

// Google's OAuth 2.0 endpoints.
inline constexpr std::string_view kGoogleAuthURL = "https://accounts.google.com/o/oauth2/auth";
inline constexpr std::string_view kGoogleDeviceAuthURL = "https://oauth2.googleapis.com/device/code";
inline constexpr std::string_view kGoogleTokenURL = "https://oauth2.googleapis.com/token";

struct Token {
  std::string AccessToken;
  std::string TokenType;  // "" means Bearer
  std::string RefreshToken;
  timex::Time Expiry;  // zero: never expires

  // The scheme of the Authorization header: "Bearer" for "" and any spelling of bearer,
  // "MAC" and "Basic" likewise; any other type as written.
  std::string Type() const;
  // An access token is present and does not expire within kTokenExpiryDelta of now.
  bool Valid(const timex::Time& now) const;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A current token, or why there is none. Waits (token requests) observe the context.
  virtual errs::Result<Token> GetToken(const ctx::Context& c) = 0;
};

using TokenSourcePtr = std::shared_ptr<TokenSource>;

// Hands out `initial` while it is valid and otherwise asks `fetch` for a new one, which it
// keeps in turn. Concurrent callers wait for one fetch rather than each making their own.
// Time comes from the context's clock.
TokenSourcePtr ReuseTokenSource(Token initial, TokenSourcePtr fetch);

// Adds the source's current token to each request as "Authorization: <type> <token>" (a copy
// of the request is sent; the caller's is left alone). A failure to obtain a token ends the
// request with that failure and closes its body. The token travels only over https (plain
// http to a loopback host aside): any other request, a redirected one included, fails
// without being sent. It goes only to the origin the call was made to: a request that a
// redirect took elsewhere, or one to an upload session on another origin
// (httpx::Request::CrossOrigin), is passed on without it. Each token sent is noted for
// redaction (redact::NoteSentCredential), so no error text repeats it.
class TokenTransport : public httpx::Transport {
 public:
  TokenTransport(TokenSourcePtr source, httpx::TransportPtr base) : Source(std::move(source)), Base(std::move(base)) {}
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override;

  TokenSourcePtr Source;
  httpx::TransportPtr Base;  // null: httpx::DefaultTransport()
};

// The transport of token-endpoint requests (refreshes, service-account grants); a context
// without one uses httpx::DefaultTransport(). Tests place a fake here.
struct tokenEndpointTransportKey {
  using type = httpx::TransportPtr;
};
ctx::Context ContextWithTokenEndpointTransport(const ctx::Context& c, httpx::TransportPtr transport);

// A token endpoint's refusal (any status outside 2xx): `oauth2: "invalid_grant" "why"` when
// the answer names an error code, else "oauth2: cannot fetch token: 400 Bad Request". The
// answer's body is not quoted.
class RetrieveError : public errs::ErrorNode {
 public:
  RetrieveError(int status_code, std::string status, std::string error_code, std::string description)
      : StatusCode(status_code),
        Status(std::move(status)),
        ErrorCode(std::move(error_code)),
        ErrorDescription(std::move(description)) {}
  std::string Message() const override;

  int StatusCode;
  std::string Status;
  std::string ErrorCode;
  std::string ErrorDescription;
};

// POSTs the form to the token endpoint and reads the token of its answer (JSON, or a URL
// encoded form for text/plain and application/x-www-form-urlencoded answers). A refusal
// (RetrieveError with a status from 400 to 499 other than 408 and 429) is returned as an
// authentication failure (errkind::AuthError); network failures and server trouble are
// returned as they are ("oauth2: cannot fetch token: %v"), so the retry layer may try again.
errs::Result<Token> retrieveToken(const ctx::Context& c, const std::string& token_url, const urlx::Values& form);

// The authentication failure for a token that could not be obtained:
// "failed to obtain access token: <cause>" with a hint to check the credentials.
errs::Error tokenAuthError(errs::Error cause);

// ---- Stored OAuth tokens ----

struct OAuthEndpoint {
  std::string AuthURL{kGoogleAuthURL};
  std::string DeviceAuthURL{kGoogleDeviceAuthURL};
  std::string TokenURL{kGoogleTokenURL};
};

// The OAuth client of a stored-token credential. Refreshes send the client credentials in
// the form body.
struct OAuthConfig {
  std::string ClientID;
  std::string ClientSecret;
  OAuthEndpoint Endpoint;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
};

// A stored token file read leniently: access_token, token_type, refresh_token and expiry
// (RFC 3339; absent or null: never expires). Failures are the JSON reader's.
errs::Result<Token> DecodeStoredToken(std::string_view json);

// A reusing source that starts from the stored token and refreshes it with the refresh-token
// grant (RFC 6749, section 6) at the configuration's token endpoint. A refresh without a
// refresh token, or a refused refresh, is an authentication failure. A refreshed token that
// comes without a refresh token keeps the previous one. Nothing is written back.
TokenSourcePtr OAuthTokenSource(OAuthConfig cfg, Token stored);

}  // namespace vantor::playclient
