#include "internal/checksclient/service.h"

#include <cstdlib>

#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/iox/writer.h"
#include "internal/playclient/credentials.h"
#include "internal/playclient/retry.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::checksclient {

namespace {

const playclient::CredentialChain& checksChain() {
  static const playclient::CredentialChain* chain = [] {
    auto* ch = new playclient::CredentialChain();
    ch->Scopes = {std::string(kChecksScope)};
    ch->ServiceAccountFallbackVar = true;
    ch->ShortReadHints = true;
    ch->InvalidKeyHint = "Ensure the file is a valid service account JSON with Checks API access.";
    ch->UnknownTypeHint = "Use one of: service_account, service-account, serviceaccount.";
    return ch;
  }();
  return *chain;
}

}  // namespace

errs::Result<playclient::TokenSourcePtr> resolveTokenSource(const ctx::Context& c, const config::Config* cfg) {
  return playclient::ResolveCredentialsWith(c, cfg, checksChain());
}

errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg) {
  if (corvane::Enabled()) return corvane::NotRelayed("The Checks API");
  auto source = resolveTokenSource(c, cfg);
  if (!source.ok()) return source.error();
  httpx::Client client = playclient::NewBearerClient(std::move(*source));
  if (auto err = playclient::ApplyRetryPolicy(client, cfg)) return errs::Errorf("apply HTTP retry policy: %w", err);
  return client;
}

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto cfg = playclient::LoadServiceConfig();
  if (!cfg.ok()) return cfg.error();
  auto client = newHTTPClient(c, cfg->get());
  if (!client.ok()) return client.error();
  // The process's own standard error, even when the context carries another error writer.
  playclient::ApplyDryRun(c, *client, iox::Stderr());
  auto base = playclient::TestBuildBaseURL(kTestBaseURLVariable);
  if (!base.ok()) return base.error();
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(std::move(*client), base->empty() ? std::string(kBaseURL) : *base);
  svc->Cfg = std::move(*cfg);
  return svc;
}

std::string ResolveAccount(std::string_view flag_value, const config::Config* cfg) {
  if (std::string v = textx::TrimSpace(flag_value); !v.empty()) return v;
  if (const char* env = std::getenv("VANTOR_CHECKS_ACCOUNT")) {
    if (std::string v = textx::TrimSpace(env); !v.empty()) return v;
  }
  if (cfg != nullptr) return textx::TrimSpace(cfg->ChecksAccount);
  return {};
}

}  // namespace vantor::checksclient
