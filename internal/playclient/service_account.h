// Google service-account credentials: the JSON key file and the token source that obtains
// access tokens with a JWT bearer grant (RFC 7523) signed RS256 by the account's key, at the
// key file's token_uri (Google's token endpoint when absent).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/playclient/rsa_key.h"
#include "internal/playclient/token.h"

namespace vantor::playclient {

// The members of a service-account key file that the grant needs (the private key itself is
// kept only in its parsed form).
struct ServiceAccountKey {
  std::string ClientEmail;
  std::string PrivateKeyID;
  std::string TokenURI;  // kGoogleTokenURL when the file has none
  std::string ProjectID;
  std::shared_ptr<const RSAKey> Key;
};

// Reads a key file's bytes. Failures name no secret: the JSON reader's syntax and type
// failures, "missing 'type' field in credentials", `unsupported credential type "x"; only
// "service_account" keys are accepted`, "service account key has no client_email" and the
// private-key failures of RSAKey::Parse.
errs::Result<ServiceAccountKey> ParseServiceAccountKey(std::string_view json);

// The claims of one grant: iss, scope (the scopes joined by blanks), aud (the token URI),
// exp and iat. Issued ten seconds in the past against clock skew, valid for an hour.
errs::Result<std::string> serviceAccountAssertion(const ServiceAccountKey& key, const std::vector<std::string>& scopes,
                                                  const timex::Time& now);

// A reusing token source for the key and scopes; no token is fetched until one is asked
// for. The platform's "Google service-account credentials".
errs::Result<TokenSourcePtr> ServiceAccountTokenSource(std::string_view json, std::vector<std::string> scopes);

}  // namespace vantor::playclient
