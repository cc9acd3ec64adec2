#include "internal/playclient/token.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "internal/errkind/errors.h"
#include "internal/httpx/body.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/redact/redact.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::playclient {

namespace {

// Of a token endpoint's answer, at most this much is read.
constexpr size_t kMaxTokenResponseBytes = 1 << 20;

constexpr std::string_view kTokenHint =
    "Check that the credentials are still valid (the service account key exists and is enabled, the stored OAuth "
    "token has not been revoked), or run `vantor auth login` again.";

class reuseTokenSource : public TokenSource {
 public:
  reuseTokenSource(Token initial, TokenSourcePtr fetch) : token_(std::move(initial)), fetch_(std::move(fetch)) {}

  errs::Result<Token> GetToken(const ctx::Context& c) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (token_.Valid(runctx::Now(c))) return token_;
    auto fresh = fetch_->GetToken(c);
    if (!fresh.ok()) return fresh.error();
    token_ = *fresh;
    return token_;
  }

 private:
  std::mutex mu_;
  Token token_;
  TokenSourcePtr fetch_;
};

// Obtains a new token with the refresh-token grant.
class refreshTokenSource : public TokenSource {
 public:
  refreshTokenSource(OAuthConfig cfg, std::string refresh_token)
      : cfg_(std::move(cfg)), refresh_token_(std::move(refresh_token)) {}

  errs::Result<Token> GetToken(const ctx::Context& c) override {
    if (refresh_token_.empty()) return tokenAuthError(errs::New("oauth2: token expired and refresh token is not set"));
    urlx::Values form;
    form.Set("grant_type", "refresh_token");
    form.Set("refresh_token", refresh_token_);
    form.Set("client_id", cfg_.ClientID);
    if (!cfg_.ClientSecret.empty()) form.Set("client_secret", cfg_.ClientSecret);
    auto tok = retrieveToken(c, cfg_.Endpoint.TokenURL, form);
    if (!tok.ok()) return tok.error();
    // The reusing source above serialises calls, so this needs no lock of its own.
    if (tok->RefreshToken.empty()) {
      tok->RefreshToken = refresh_token_;
    } else {
      refresh_token_ = tok->RefreshToken;
    }
    return tok;
  }

 private:
  OAuthConfig cfg_;
  std::string refresh_token_;
};

// The token's lifetime: a number of seconds, written as a number or as a numeric text, capped
// at the largest 32-bit value.
errs::Error readExpiresIn(const jsonx::Value* v, int64_t* out) {
  if (v == nullptr || v->is_null()) return {};
  std::string text;
  if (v->is_number()) {
    text = v->number_text();
  } else if (v->is_string()) {
    text = v->string_value();
  } else {
    return errs::Errorf("json: cannot unmarshal %s into field expires_in of tokenJSON (want number)",
                        jsonx::DescribeValue(*v));
  }
  auto n = jsonx::Value::NumberFromText(text);
  std::optional<int64_t> i = n.ok() ? n->Int64() : std::nullopt;
  if (!i) return errs::Errorf("strconv.ParseInt: parsing %q: invalid syntax", text);
  *out = std::min<int64_t>(*i, INT32_MAX);
  return {};
}

std::string mediaType(std::string_view content_type) {
  size_t semi = content_type.find(';');
  return textx::ToLower(textx::TrimSpace(content_type.substr(0, semi)));
}

bool isRefusal(int status) { return status >= 400 && status <= 499 && status != 408 && status != 429; }

}  // namespace

std::string Token::Type() const {
  if (textx::EqualFold(TokenType, "bearer")) return "Bearer";
  if (textx::EqualFold(TokenType, "mac")) return "MAC";
  if (textx::EqualFold(TokenType, "basic")) return "Basic";
  if (!TokenType.empty()) return TokenType;
  return "Bearer";
}

bool Token::Valid(const timex::Time& now) const {
  if (AccessToken.empty()) return false;
  if (Expiry.IsZero()) return true;
  return !Expiry.Add(-kTokenExpiryDelta).Before(now);
}

TokenSourcePtr ReuseTokenSource(Token initial, TokenSourcePtr fetch) {
  return std::make_shared<reuseTokenSource>(std::move(initial), std::move(fetch));
}

errs::Result<httpx::Response> TokenTransport::RoundTrip(const ctx::Context& c, httpx::Request& req) {
  if (errs::Error err = httpx::CheckCredentialsDestination(req.URL, "the access token")) {
    req.CloseBody();
    return err;
  }
  httpx::TransportPtr b = Base ? Base : httpx::DefaultTransport();
  // The token belongs to the origin the call was made to, not to where a redirect leads.
  if (req.CrossOrigin) return b->RoundTrip(c, req);
  auto tok = Source->GetToken(c);
  if (!tok.ok()) {
    req.CloseBody();
    return tok.error();
  }
  // Whatever the server answers, the token it was sent never reaches an error text.
  redact::NoteSentCredential(tok->AccessToken);
  httpx::Request copy = req;
  copy.Header.Set("Authorization", tok->Type() + " " + tok->AccessToken);
  return b->RoundTrip(c, copy);
}

ctx::Context ContextWithTokenEndpointTransport(const ctx::Context& c, httpx::TransportPtr transport) {
  return ctx::WithValue<tokenEndpointTransportKey>(c, std::move(transport));
}

std::string RetrieveError::Message() const {
  if (!ErrorCode.empty()) {
    std::string s = "oauth2: " + textx::Quote(ErrorCode);
    if (!ErrorDescription.empty()) s += " " + textx::Quote(ErrorDescription);
    return s;
  }
  return "oauth2: cannot fetch token: " + Status;
}

errs::Error tokenAuthError(errs::Error cause) {
  return errkind::NewAuthError("failed to obtain access token", std::move(cause), std::string(kTokenHint));
}

namespace {

// Whether a member of a token request's form holds a credential (an assertion, a refresh
// token, a client secret, a code).
bool holdsCredential(std::string_view name) {
  return name != "grant_type" && name != "client_id" && name != "scope" && name != "redirect_uri";
}

// A text of the token endpoint's answer with every credential sent (the form's values that
// hold one were noted before the request went out) and every credential-shaped token replaced
// by the redaction marker.
std::string redactAnswerText(std::string_view text) {
  if (text.empty()) return std::string(text);
  return redact::RedactCredentialsInText(redact::RedactSentCredentials(text));
}

}  // namespace

errs::Result<Token> retrieveToken(const ctx::Context& c, const std::string& token_url, const urlx::Values& form) {
  auto req = httpx::NewRequest("POST", token_url);
  if (!req.ok()) return errs::Errorf("oauth2: cannot fetch token: %w", req.error());
  // The form holds a refresh token or a signed assertion: a credential like any other.
  if (errs::Error err = httpx::CheckCredentialsDestination(req->URL, "credentials")) {
    return errkind::NewAuthError("failed to obtain access token", errs::Errorf("oauth2: cannot fetch token: %w", err),
                                 "The token endpoint (token_uri of a service account key) must be an https address.");
  }
  for (const auto& [name, values] : form) {
    if (!holdsCredential(name)) continue;
    for (const std::string& value : values) redact::NoteSentCredential(value);
  }
  httpx::SetBodyBytes(*req, form.Encode());
  req->Header.Set("Content-Type", "application/x-www-form-urlencoded");

  httpx::Client client;
  if (const auto* t = c.Value<tokenEndpointTransportKey>(); t && *t) client.Transport = *t;
  auto resp = client.Do(c, std::move(*req));
  if (!resp.ok()) return errs::Errorf("oauth2: cannot fetch token: %w", resp.error());
  auto body = httpx::ReadAtMost(*resp->Body, kMaxTokenResponseBytes);
  (void)resp->Body->Close();
  if (!body.ok()) return errs::Errorf("oauth2: cannot fetch token: %w", body.error());

  const int status = resp->StatusCode;
  const std::string content = mediaType(resp->Header.Get("Content-Type"));
  const bool form_answer = content == "application/x-www-form-urlencoded" || content == "text/plain";

  Token tok;
  int64_t expires_in = 0;
  std::string error_code, error_description;
  errs::Error parse_err;
  if (form_answer) {
    urlx::Values vals = urlx::ParseQuery(*body);
    tok.AccessToken = vals.Get("access_token");
    tok.TokenType = vals.Get("token_type");
    tok.RefreshToken = vals.Get("refresh_token");
    error_code = vals.Get("error");
    error_description = vals.Get("error_description");
    if (std::string e = vals.Get("expires_in"); !e.empty()) expires_in = std::atoll(e.c_str());
  } else {
    parse_err =
        jsonx::UnmarshalRecord(*body, jsonx::DecodePolicy::kLenient, "internal.tokenJSON", [&](jsonx::ObjectReader& r) {
          r.Read("access_token", &tok.AccessToken)
              .Read("token_type", &tok.TokenType)
              .Read("refresh_token", &tok.RefreshToken);
          r.Read("error", &error_code).Read("error_description", &error_description);
          if (auto err = readExpiresIn(r.Field("expires_in"), &expires_in)) r.Fail("expires_in", err);
        });
  }
  if (status < 200 || status > 299) {
    // The endpoint may quote what it was sent (a signed assertion, a refresh token); the texts
    // reach the error stream and the run record, so credentials in them are hidden.
    errs::Error refused = errs::Make<RetrieveError>(status, resp->Status, redactAnswerText(error_code),
                                                    redactAnswerText(error_description));
    return isRefusal(status) ? tokenAuthError(refused) : refused;
  }
  if (parse_err) return errs::Errorf("oauth2: cannot parse json: %w", parse_err);
  if (tok.AccessToken.empty()) return errs::New("oauth2: server response missing access_token");
  if (expires_in > 0) tok.Expiry = runctx::Now(c).Add(std::chrono::seconds(expires_in));
  return tok;
}

errs::Result<Token> DecodeStoredToken(std::string_view json) {
  Token tok;
  errs::Error err =
      jsonx::UnmarshalRecord(json, jsonx::DecodePolicy::kLenient, "oauth2.Token", [&](jsonx::ObjectReader& r) {
        r.Read("access_token", &tok.AccessToken)
            .Read("token_type", &tok.TokenType)
            .Read("refresh_token", &tok.RefreshToken);
        const jsonx::Value* expiry = r.Field("expiry");
        if (expiry == nullptr || expiry->is_null()) return;
        if (!expiry->is_string()) {
          r.Fail("expiry", r.TypeError("expiry", *expiry, "time.Time"));
          return;
        }
        auto t = timex::ParseRFC3339(expiry->string_value());
        if (!t.ok()) {
          // The parser's message quotes the text, which may be a token put in the wrong place.
          r.Fail("expiry", errs::New("parsing time: expiry is not an RFC 3339 date-time"));
          return;
        }
        tok.Expiry = *t;
      });
  if (err) return err;
  return tok;
}

TokenSourcePtr OAuthTokenSource(OAuthConfig cfg, Token stored) {
  std::string refresh = stored.RefreshToken;
  return ReuseTokenSource(std::move(stored), std::make_shared<refreshTokenSource>(std::move(cfg), std::move(refresh)));
}

}  // namespace vantor::playclient
