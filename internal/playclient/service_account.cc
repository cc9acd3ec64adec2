#include "internal/playclient/service_account.h"

#include <algorithm>

#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/context.h"
#include "internal/textx/base64.h"
#include "internal/textx/format.h"

namespace vantor::playclient {

namespace {

constexpr std::string_view kJWTBearerGrant = "urn:ietf:params:oauth:grant-type:jwt-bearer";
constexpr timex::Duration kClockSkew = std::chrono::seconds(10);
constexpr int64_t kAssertionLifetimeSeconds = 3600;

class jwtTokenSource : public TokenSource {
 public:
  jwtTokenSource(ServiceAccountKey key, std::vector<std::string> scopes)
      : key_(std::move(key)), scopes_(std::move(scopes)) {}

  errs::Result<Token> GetToken(const ctx::Context& c) override {
    auto assertion = serviceAccountAssertion(key_, scopes_, runctx::Now(c));
    if (!assertion.ok()) return errs::Errorf("oauth2: cannot fetch token: %w", assertion.error());
    urlx::Values form;
    form.Set("grant_type", std::string(kJWTBearerGrant));
    form.Set("assertion", std::move(*assertion));
    return retrieveToken(c, key_.TokenURI, form);
  }

 private:
  ServiceAccountKey key_;
  std::vector<std::string> scopes_;
};

}  // namespace

errs::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view json) {
  ServiceAccountKey key;
  std::string type, private_key;
  errs::Error err = jsonx::UnmarshalRecord(json, jsonx::DecodePolicy::kLenient, "google.credentialsFile",
                                           [&](jsonx::ObjectReader& r) {
                                             r.Read("type", &type)
                                                 .Read("client_email", &key.ClientEmail)
                                                 .Read("private_key_id", &key.PrivateKeyID)
                                                 .Read("private_key", &private_key)
                                                 .Read("token_uri", &key.TokenURI)
                                                 .Read("project_id", &key.ProjectID);
                                           });
  if (err) return err;
  if (type.empty()) return errs::New("missing 'type' field in credentials");
  if (type != "service_account") {
    // Only Google's own credential types are named back; any other text of the file is not.
    static constexpr std::string_view kKnownTypes[] = {"authorized_user", "external_account",
                                                       "external_account_authorized_user",
                                                       "impersonated_service_account", "gdch_service_account"};
    if (std::find(std::begin(kKnownTypes), std::end(kKnownTypes), type) == std::end(kKnownTypes)) {
      return errs::New("unsupported credential type; only \"service_account\" keys are accepted");
    }
    return errs::Errorf("unsupported credential type %q; only \"service_account\" keys are accepted", type);
  }
  if (key.ClientEmail.empty()) return errs::New("service account key has no client_email");
  auto parsed = RSAKey::Parse(private_key);
  std::fill(private_key.begin(), private_key.end(), '\0');
  if (!parsed.ok()) return parsed.error();
  key.Key = std::move(*parsed);
  if (key.TokenURI.empty()) key.TokenURI = std::string(kGoogleTokenURL);
  return key;
}

errs::Result<std::string> serviceAccountAssertion(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                                  const timex::Time& now) {
  const int64_t iat = now.Add(-kClockSkew).Unix();
  jsonx::Value header = jsonx::Value::EmptyObject();
  header.AppendMember("alg", "RS256").AppendMember("typ", "JWT");
  if (!key.PrivateKeyID.empty()) header.AppendMember("kid", key.PrivateKeyID);
  jsonx::Value claims = jsonx::Value::EmptyObject();
  claims.AppendMember("iss", key.ClientEmail);
  if (!scopes.empty()) claims.AppendMember("scope", textx::Join(scopes, " "));
  claims.AppendMember("aud", key.TokenURI)
      .AppendMember("exp", iat + kAssertionLifetimeSeconds)
      .AppendMember("iat", iat);
  std::string signing_input =
      textx::Base64RawURLEncode(jsonx::Marshal(header)) + "." + textx::Base64RawURLEncode(jsonx::Marshal(claims));
  auto sig = key.Key->SignSHA256(signing_input);
  if (!sig.ok()) return sig.error();
  return signing_input + "." + textx::Base64RawURLEncode(*sig);
}

errs::Result<TokenSourcePtr> ServiceAccountTokenSource(std::string_view json, std::vector<std::string> scopes) {
  auto key = ParseServiceAccountKey(json);
  if (!key.ok()) return key.error();
  return ReuseTokenSource(Token{}, std::make_shared<jwtTokenSource>(std::move(*key), std::move(scopes)));
}

}  // namespace vantor::playclient
