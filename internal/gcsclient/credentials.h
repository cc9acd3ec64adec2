// The credential chain of the Cloud Storage client (standalone mode only): the steps of the
// Play client's chain, always with the read-only Cloud Storage scope, with file hints that
// name only the file and a key-file hint that speaks of this client. A selected profile of
// config.json wins; without one, the VANTOR_* credential variables are used. Every failure
// is an authentication failure (exit code 3).
#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/playclient/token.h"

namespace vantor::gcsclient {

inline constexpr std::string_view kReadOnlyScope = "https://www.googleapis.com/auth/devstorage.read_only";

// The token source of the selected profile (cfg may be null: no configuration file) or of
// the environment. Files are read now; no token is fetched yet.
errs::Result<playclient::TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg);

// A profile's credentials: type service_account (also service-account, serviceaccount) or
// oauth, compared trimmed and without regard to case; paths are used as written.
errs::Result<playclient::TokenSourcePtr> credentialsFromProfile(const ctx::Context& c, const config::Profile& profile);
// The environment's credentials: a key file, else a stored token with its OAuth client.
errs::Result<playclient::TokenSourcePtr> credentialsFromEnv(const ctx::Context& c);
errs::Result<playclient::TokenSourcePtr> credentialsFromServiceAccount(const ctx::Context& c, const std::string& path);
errs::Result<playclient::TokenSourcePtr> credentialsFromOAuth(const ctx::Context& c, const std::string& token_path,
                                                              const std::string& client_id,
                                                              const std::string& client_secret,
                                                              const std::string& redirect_uri);

// VANTOR_SERVICE_ACCOUNT_JSON or VANTOR_OAUTH_TOKEN_PATH is set (not blank).
bool envAuthPresent();
// VANTOR_OAUTH_REDIRECT_URI trimmed, else "urn:ietf:wg:oauth:2.0:oob".
std::string redirectURIFromEnv();

}  // namespace vantor::gcsclient
