#include "internal/gcsclient/credentials.h"

#include "internal/playclient/credentials.h"

namespace vantor::gcsclient {

namespace {

// The chain of this package: the read-only Cloud Storage scope and hints that speak of it.
const playclient::CredentialChain& gcsChain() {
  static const playclient::CredentialChain* chain = [] {
    auto* ch = new playclient::CredentialChain();
    ch->Scopes = {std::string(kReadOnlyScope)};
    ch->ShortReadHints = true;
    ch->InvalidKeyHint = "Ensure the file is a valid service account JSON with GCS read access.";
    return ch;
  }();
  return *chain;
}

}  // namespace

errs::Result<playclient::TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg) {
  return playclient::ResolveCredentialsWith(c, cfg, gcsChain());
}

errs::Result<playclient::TokenSourcePtr> credentialsFromProfile(const ctx::Context& c, const config::Profile& profile) {
  return playclient::CredentialsFromProfileWith(c, profile, gcsChain());
}

errs::Result<playclient::TokenSourcePtr> credentialsFromEnv(const ctx::Context& c) {
  return playclient::CredentialsFromEnvWith(c, gcsChain());
}

errs::Result<playclient::TokenSourcePtr> credentialsFromServiceAccount(const ctx::Context& c, const std::string& path) {
  return playclient::CredentialsFromServiceAccountWith(c, path, gcsChain());
}

errs::Result<playclient::TokenSourcePtr> credentialsFromOAuth(const ctx::Context& c, const std::string& token_path,
                                                              const std::string& client_id,
                                                              const std::string& client_secret,
                                                              const std::string& redirect_uri) {
  return playclient::CredentialsFromOAuthWith(c, token_path, client_id, client_secret, redirect_uri, gcsChain());
}

bool envAuthPresent() { return playclient::envAuthPresent(gcsChain()); }

std::string redirectURIFromEnv() { return playclient::redirectURIFromEnv(); }

}  // namespace vantor::gcsclient
