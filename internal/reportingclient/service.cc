#include "internal/reportingclient/service.h"

#include "internal/corvane/mode.h"
#include "internal/corvane/transport.h"
#include "internal/playclient/credentials.h"
#include "internal/playclient/retry.h"

namespace vantor::reportingclient {

namespace {

const playclient::CredentialChain& reportingChain() {
  static const playclient::CredentialChain* chain = [] {
    auto* ch = new playclient::CredentialChain();
    ch->Scopes = {std::string(kReportingScope)};
    ch->ShortReadHints = true;
    ch->InvalidKeyHint = "Ensure the file is a valid service account JSON with Play Developer Reporting access.";
    return ch;
  }();
  return *chain;
}

}  // namespace

errs::Result<playclient::TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg) {
  return playclient::ResolveCredentialsWith(c, cfg, reportingChain());
}

errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg) {
  httpx::Client client;
  if (corvane::Enabled()) {
    client = corvane::NewHTTPClient();
  } else {
    auto source = resolveCredentials(c, cfg);
    if (!source.ok()) return source.error();
    client = playclient::NewBearerClient(std::move(*source));
  }
  if (auto err = playclient::ApplyRetryPolicy(client, cfg)) return errs::Errorf("apply HTTP retry policy: %w", err);
  return client;
}

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto cfg = playclient::LoadServiceConfig();
  if (!cfg.ok()) return cfg.error();
  auto client = newHTTPClient(c, cfg->get());
  if (!client.ok()) return client.error();
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(*client, std::string(kBaseURL));
  svc->HTTPClient = std::move(*client);
  svc->BasePath = svc->API.BasePath;
  svc->Cfg = std::move(*cfg);
  return svc;
}

}  // namespace vantor::reportingclient
