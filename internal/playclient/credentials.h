// The credential chain of standalone mode: where the access tokens of the Google API clients
// come from. A selected profile of config.json (a service-account key file or a stored OAuth
// token) wins; without one, the VANTOR_* credential variables are used. Strict mode refuses a
// profile while environment credentials are also set. Every failure is an authentication
// failure (exit code 3) naming files, never their contents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/playclient/token.h"

namespace vantor::playclient {

inline constexpr std::string_view kAndroidPublisherScope = "https://www.googleapis.com/auth/androidpublisher";
// The redirect URI of stored-token clients when VANTOR_OAUTH_REDIRECT_URI is blank.
inline constexpr std::string_view kDefaultRedirectURI = "urn:ietf:wg:oauth:2.0:oob";

// The caller's scopes, or the Android Publisher scope when there are none.
std::vector<std::string> effectiveScopes(const std::vector<std::string>& scopes);

// What sets the credential chain of one client package apart from the others. The default
// value is the chain of this package (the Play Developer API client and the clients built on
// it); the Reporting, Checks and Cloud Storage clients each describe their own.
struct CredentialChain {
  // The scopes of every token; empty means the Android Publisher scope.
  std::vector<std::string> Scopes;
  // A key-file path may also come from VANTOR_SERVICE_ACCOUNT when
  // VANTOR_SERVICE_ACCOUNT_JSON is blank (and counts as environment credentials).
  bool ServiceAccountFallbackVar = false;
  // The hint of an unreadable key or token file names only the file ("Check that %s exists
  // and is readable."), not where it was configured.
  bool ShortReadHints = false;
  // The hint of a key file that is not a usable service-account key.
  std::string InvalidKeyHint = "Ensure the file is a valid service account JSON with Android Publisher access.";
  // The hint of a profile type that is not accepted.
  std::string UnknownTypeHint = "Use type service_account or oauth.";
};

// The chain of this package with the Android Publisher scope.
const CredentialChain& PlayCredentialChain();

// The credential chain described by `chain`: the selected profile (cfg may be null: no
// configuration file) or the environment. Every function below without "With" is the same
// on the chain of this package with the caller's scopes.
errs::Result<TokenSourcePtr> ResolveCredentialsWith(const ctx::Context& c, const config::Config* cfg,
                                                    const CredentialChain& chain);
errs::Result<TokenSourcePtr> CredentialsFromProfileWith(const ctx::Context& c, const config::Profile& profile,
                                                        const CredentialChain& chain);
errs::Result<TokenSourcePtr> CredentialsFromEnvWith(const ctx::Context& c, const CredentialChain& chain);
errs::Result<TokenSourcePtr> CredentialsFromServiceAccountWith(const ctx::Context& c, const std::string& path,
                                                               const CredentialChain& chain);
errs::Result<TokenSourcePtr> CredentialsFromOAuthWith(const ctx::Context& c, const std::string& token_path,
                                                      const std::string& client_id, const std::string& client_secret,
                                                      const std::string& redirect_uri, const CredentialChain& chain);
// The chain's environment credentials are set: a key-file variable or VANTOR_OAUTH_TOKEN_PATH.
bool envAuthPresent(const CredentialChain& chain);
// VANTOR_SERVICE_ACCOUNT_JSON trimmed, else (when the chain allows it) VANTOR_SERVICE_ACCOUNT.
std::string serviceAccountPathFromEnv(const CredentialChain& chain);

// The token source of the selected profile (cfg may be null: no configuration file) or of
// the environment. No token is fetched here; files are read now.
errs::Result<TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg,
                                                const std::vector<std::string>& scopes);

// VANTOR_SERVICE_ACCOUNT_JSON or VANTOR_OAUTH_TOKEN_PATH is set (not blank).
bool envAuthPresent();

// The first profile named exactly so (case counts), or nullptr.
const config::Profile* findProfile(const config::Config& cfg, std::string_view name);

// A profile's credentials: type service_account (also service-account, serviceaccount) or
// oauth, compared trimmed and without regard to case; paths are used as written.
errs::Result<TokenSourcePtr> credentialsFromProfile(const ctx::Context& c, const config::Profile& profile,
                                                    const std::vector<std::string>& scopes);
// The environment's credentials: a key file, else a stored token with its OAuth client.
errs::Result<TokenSourcePtr> credentialsFromEnv(const ctx::Context& c, const std::vector<std::string>& scopes);
errs::Result<TokenSourcePtr> credentialsFromServiceAccount(const ctx::Context& c, const std::string& path,
                                                           const std::vector<std::string>& scopes);
errs::Result<TokenSourcePtr> credentialsFromOAuth(const ctx::Context& c, const std::string& token_path,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  const std::string& redirect_uri,
                                                  const std::vector<std::string>& scopes);
// VANTOR_OAUTH_REDIRECT_URI trimmed, else kDefaultRedirectURI.
std::string redirectURIFromEnv();

}  // namespace vantor::playclient
