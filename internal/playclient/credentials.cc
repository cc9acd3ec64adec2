#include "internal/playclient/credentials.h"

#include <algorithm>
#include <cstdlib>

#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/playclient/service_account.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::playclient {

namespace {

std::string envTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

bool isServiceAccountType(std::string_view type) {
  return type == "service_account" || type == "service-account" || type == "serviceaccount";
}

// Key and token files hold a few KB; a larger file, a device or a pipe is refused unread.
constexpr int64_t kMaxCredentialFileBytes = int64_t{64} << 10;

// Overwrites a text that held a secret before it is released.
void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

// Whether a setting meant to name a credential file holds what looks like the credential
// itself (a pasted key or token). Such a value is never used as a path, so it cannot end up
// in a failure's text or hint.
bool holdsCredential(std::string_view value) {
  std::string_view t = value;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  return textx::HasPrefix(t, "{") || value.find("PRIVATE KEY") != std::string_view::npos ||
         value.find_first_of("\r\n") != std::string_view::npos;
}

// The refusal of such a value: "<setting> must name a <kind> file, not hold its contents".
errs::Error heldCredential(std::string_view operation, std::string_view setting, std::string_view kind,
                           std::string hint) {
  return errkind::NewAuthError(std::string(operation),
                               errs::Errorf("%s must name a %s file, not hold its contents", setting, kind),
                               std::move(hint));
}

constexpr std::string_view kReadKeyOp = "failed to read service account file";
constexpr std::string_view kReadTokenOp = "failed to read OAuth token file";

}  // namespace

std::vector<std::string> effectiveScopes(const std::vector<std::string>& scopes) {
  if (scopes.empty()) return {std::string(kAndroidPublisherScope)};
  return scopes;
}

const CredentialChain& PlayCredentialChain() {
  static const CredentialChain* chain = new CredentialChain();
  return *chain;
}

bool envAuthPresent() { return envAuthPresent(PlayCredentialChain()); }

bool envAuthPresent(const CredentialChain& chain) {
  return !serviceAccountPathFromEnv(chain).empty() || !envTrimmed("VANTOR_OAUTH_TOKEN_PATH").empty();
}

std::string serviceAccountPathFromEnv(const CredentialChain& chain) {
  std::string path = envTrimmed("VANTOR_SERVICE_ACCOUNT_JSON");
  if (path.empty() && chain.ServiceAccountFallbackVar) path = envTrimmed("VANTOR_SERVICE_ACCOUNT");
  return path;
}

const config::Profile* findProfile(const config::Config& cfg, std::string_view name) {
  for (const config::Profile& p : cfg.Profiles) {
    if (p.Name == name) return &p;
  }
  return nullptr;
}

std::string redirectURIFromEnv() {
  std::string uri = envTrimmed("VANTOR_OAUTH_REDIRECT_URI");
  return uri.empty() ? std::string(kDefaultRedirectURI) : uri;
}

namespace {

// The play chain with the caller's scopes.
CredentialChain playChainWith(const std::vector<std::string>& scopes) {
  CredentialChain chain = PlayCredentialChain();
  chain.Scopes = effectiveScopes(scopes);
  return chain;
}

std::vector<std::string> chainScopes(const CredentialChain& chain) { return effectiveScopes(chain.Scopes); }

}  // namespace

errs::Result<TokenSourcePtr> ResolveCredentialsWith(const ctx::Context& c, const config::Config* cfg,
                                                    const CredentialChain& chain) {
  const std::string name = config::ResolveProfileName(cfg);
  if (!name.empty() && cfg != nullptr) {
    const config::Profile* profile = findProfile(*cfg, name);
    if (profile == nullptr) {
      return errkind::NewAuthError(
          "authentication failed", errs::Errorf("profile not found: %s", name),
          "Run `vantor auth login --profile <name>` or set VANTOR_PROFILE to an existing profile.");
    }
    auto source = CredentialsFromProfileWith(c, *profile, chain);
    if (!source.ok()) return source.error();
    if (config::StrictAuthEnabled() && envAuthPresent(chain)) {
      return errkind::NewAuthError("authentication failed",
                                   errs::New("strict auth: profile selected but environment credentials also present"),
                                   "Unset environment credentials or set VANTOR_STRICT_AUTH=false.");
    }
    return source;
  }
  if (envAuthPresent(chain)) return CredentialsFromEnvWith(c, chain);
  return errkind::NewAuthError("authentication failed", errs::New("no credentials found"),
                               "Run `vantor auth login` or set VANTOR_SERVICE_ACCOUNT_JSON / VANTOR_OAUTH_TOKEN_PATH.");
}

errs::Result<TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg,
                                                const std::vector<std::string>& scopes) {
  return ResolveCredentialsWith(c, cfg, playChainWith(scopes));
}

errs::Result<TokenSourcePtr> CredentialsFromProfileWith(const ctx::Context& c, const config::Profile& profile,
                                                        const CredentialChain& chain) {
  const std::string type = textx::ToLower(textx::TrimSpace(profile.Type));
  if (isServiceAccountType(type)) {
    if (textx::TrimSpace(profile.KeyPath).empty()) {
      return errkind::NewAuthError("invalid auth profile", errs::New("service account profile missing key_path"),
                                   "Set key_path in config.json or re-run `vantor auth login` with --service-account.");
    }
    if (holdsCredential(profile.KeyPath)) {
      return heldCredential(kReadKeyOp, "key_path", "key",
                            "Save the key in a file and set key_path of the profile in config.json to its path.");
    }
    return CredentialsFromServiceAccountWith(c, profile.KeyPath, chain);
  }
  if (type == "oauth") {
    if (textx::TrimSpace(profile.TokenPath).empty()) {
      return errkind::NewAuthError("invalid auth profile", errs::New("oauth profile missing token_path"),
                                   "Set token_path of the profile in config.json to the stored OAuth token file.");
    }
    const std::string client_id = textx::TrimSpace(profile.ClientID);
    const std::string client_secret = textx::TrimSpace(profile.ClientSecret);
    if (client_id.empty() || client_secret.empty()) {
      return errkind::NewAuthError("invalid auth profile",
                                   errs::New("oauth profile missing client_id or client_secret"),
                                   "Set client_id and client_secret of the profile in config.json to the OAuth client "
                                   "that issued the stored token.");
    }
    if (holdsCredential(profile.TokenPath)) {
      return heldCredential(kReadTokenOp, "token_path", "token",
                            "Save the token in a file and set token_path of the profile in config.json to its path.");
    }
    return CredentialsFromOAuthWith(c, profile.TokenPath, client_id, client_secret, redirectURIFromEnv(), chain);
  }
  return errkind::NewAuthError("invalid auth profile", errs::Errorf("unknown profile type: %s", profile.Type),
                               chain.UnknownTypeHint);
}

errs::Result<TokenSourcePtr> credentialsFromProfile(const ctx::Context& c, const config::Profile& profile,
                                                    const std::vector<std::string>& scopes) {
  return CredentialsFromProfileWith(c, profile, playChainWith(scopes));
}

errs::Result<TokenSourcePtr> CredentialsFromEnvWith(const ctx::Context& c, const CredentialChain& chain) {
  if (std::string path = serviceAccountPathFromEnv(chain); !path.empty()) {
    if (holdsCredential(path)) {
      const char* var =
          envTrimmed("VANTOR_SERVICE_ACCOUNT_JSON").empty() ? "VANTOR_SERVICE_ACCOUNT" : "VANTOR_SERVICE_ACCOUNT_JSON";
      return heldCredential(kReadKeyOp, var, "key",
                            textx::Sprintf("Save the key in a file and set %s to its path.", var));
    }
    return CredentialsFromServiceAccountWith(c, path, chain);
  }
  const std::string token_path = envTrimmed("VANTOR_OAUTH_TOKEN_PATH");
  if (token_path.empty()) return errs::New("no credentials found");
  if (holdsCredential(token_path)) {
    return heldCredential(kReadTokenOp, "VANTOR_OAUTH_TOKEN_PATH", "token",
                          "Save the token in a file and set VANTOR_OAUTH_TOKEN_PATH to its path.");
  }
  const std::string client_id = envTrimmed("VANTOR_OAUTH_CLIENT_ID");
  const std::string client_secret = envTrimmed("VANTOR_OAUTH_CLIENT_SECRET");
  if (client_id.empty() || client_secret.empty()) {
    return errkind::NewAuthError(
        "oauth env vars incomplete",
        errs::Errorf("missing %s or %s", "VANTOR_OAUTH_CLIENT_ID", "VANTOR_OAUTH_CLIENT_SECRET"),
        "Set both env vars or use `vantor auth login` to create a profile.");
  }
  return CredentialsFromOAuthWith(c, token_path, client_id, client_secret, redirectURIFromEnv(), chain);
}

errs::Result<TokenSourcePtr> credentialsFromEnv(const ctx::Context& c, const std::vector<std::string>& scopes) {
  return CredentialsFromEnvWith(c, playChainWith(scopes));
}

errs::Result<TokenSourcePtr> CredentialsFromServiceAccountWith(const ctx::Context&, const std::string& path,
                                                               const CredentialChain& chain) {
  auto data = rootfs::ReadFileFollowingLinks(path, kMaxCredentialFileBytes);
  if (!data.ok()) {
    return errkind::NewAuthError(
        std::string(kReadKeyOp), data.error(),
        chain.ShortReadHints
            ? textx::Sprintf("Check that %s exists and is readable.", path)
            : textx::Sprintf("Check that %s exists and is readable (configured via profile key_path or %s).", path,
                             "VANTOR_SERVICE_ACCOUNT_JSON"));
  }
  auto source = ServiceAccountTokenSource(*data, chainScopes(chain));
  wipe(*data);
  if (!source.ok()) {
    return errkind::NewAuthError("failed to parse service account JSON", source.error(), chain.InvalidKeyHint);
  }
  return source;
}

errs::Result<TokenSourcePtr> credentialsFromServiceAccount(const ctx::Context& c, const std::string& path,
                                                           const std::vector<std::string>& scopes) {
  return CredentialsFromServiceAccountWith(c, path, playChainWith(scopes));
}

errs::Result<TokenSourcePtr> CredentialsFromOAuthWith(const ctx::Context&, const std::string& token_path,
                                                      const std::string& client_id, const std::string& client_secret,
                                                      const std::string& redirect_uri, const CredentialChain& chain) {
  auto data = rootfs::ReadFileFollowingLinks(token_path, kMaxCredentialFileBytes);
  if (!data.ok()) {
    return errkind::NewAuthError(
        std::string(kReadTokenOp), data.error(),
        chain.ShortReadHints
            ? textx::Sprintf("Check that %s exists and is readable.", token_path)
            : textx::Sprintf("Check that %s exists and is readable (configured via profile token_path or %s).",
                             token_path, "VANTOR_OAUTH_TOKEN_PATH"));
  }
  auto stored = DecodeStoredToken(*data);
  wipe(*data);
  if (!stored.ok()) {
    return errkind::NewAuthError("failed to parse OAuth token JSON", stored.error(),
                                 "Ensure the OAuth token file contains valid JSON.");
  }
  OAuthConfig cfg;
  cfg.ClientID = client_id;
  cfg.ClientSecret = client_secret;
  cfg.RedirectURL = redirect_uri;
  cfg.Scopes = chainScopes(chain);
  return OAuthTokenSource(std::move(cfg), std::move(*stored));
}

errs::Result<TokenSourcePtr> credentialsFromOAuth(const ctx::Context& c, const std::string& token_path,
                                                  const std::string& client_id, const std::string& client_secret,
                                                  const std::string& redirect_uri,
                                                  const std::vector<std::string>& scopes) {
  return CredentialsFromOAuthWith(c, token_path, client_id, client_secret, redirect_uri, playChainWith(scopes));
}

}  // namespace vantor::playclient
