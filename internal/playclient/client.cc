#include "internal/playclient/client.h"

#include <cstdlib>

#include "buildmode/mode.h"
#include "internal/corvane/mode.h"
#include "internal/corvane/transport.h"
#include "internal/dryrun/dry_run.h"
#include "internal/errkind/errors.h"
#include "internal/httpx/http.h"
#include "internal/playclient/credentials.h"
#include "internal/playclient/retry.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"

namespace vantor::playclient {

std::string_view ConfigLoadHint() { return corvane::Enabled() ? kRelayConfigLoadHint : kConfigLoadHint; }

errs::Result<ConfigPtr> LoadServiceConfig(std::string_view hint) {
  auto loaded = config::Load();
  if (loaded.ok()) return ConfigPtr(std::make_shared<const config::Config>(std::move(*loaded)));
  if (errs::Is(loaded.error(), config::ErrNotFound)) return ConfigPtr();
  return errkind::NewActionableError("failed to load config", ConfigLoadFailure(loaded.error()), std::string(hint));
}

errs::Error ConfigLoadFailure(const errs::Error& err) {
  const auto* legacy = dynamic_cast<const config::LegacyYAMLError*>(err.node());
  if (legacy == nullptr || !corvane::Enabled()) return err;
  return errs::WrapWithMessage(err, legacy->MessageWithoutInit());
}

httpx::Client NewBearerClient(TokenSourcePtr source) {
  return httpx::Client(std::make_shared<TokenTransport>(std::move(source), nullptr));
}

errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg,
                                          const std::vector<std::string>& scopes) {
  if (corvane::Enabled()) return corvane::NewHTTPClient();
  auto source = resolveCredentials(c, cfg, scopes);
  if (!source.ok()) return source.error();
  return NewBearerClient(std::move(*source));
}

void ApplyDryRun(const ctx::Context& c, httpx::Client& client, iox::WriterPtr writer) {
  if (!runctx::IsDryRun(c)) return;
  client.Transport = std::make_shared<dryrun::DryRunTransport>(client.Transport, std::move(writer));
}

errs::Result<AuthenticatedClient> NewAuthenticatedClientWithScopes(const ctx::Context& c,
                                                                   const std::vector<std::string>& scopes) {
  auto cfg = LoadServiceConfig();
  if (!cfg.ok()) return cfg.error();
  auto client = newHTTPClient(c, cfg->get(), scopes);
  if (!client.ok()) return client.error();
  if (auto err = ApplyRetryPolicy(*client, cfg->get())) return errs::Errorf("apply HTTP retry policy: %w", err);
  ApplyDryRun(c, *client, runctx::Stderr(c));
  return AuthenticatedClient{std::move(*client), std::move(*cfg)};
}

errs::Result<AuthenticatedClient> NewAuthenticatedClient(const ctx::Context& c) {
  return NewAuthenticatedClientWithScopes(c, {});
}

errs::Result<std::string> LoopbackBaseURL(std::string_view variable) {
  const char* raw = std::getenv(std::string(variable).c_str());
  const std::string text = raw ? textx::TrimSpace(raw) : std::string();
  if (text.empty()) return std::string();
  auto u = urlx::Parse(text);
  if (!u.ok() || (u->Scheme != "http" && u->Scheme != "https") || u->Host.empty()) {
    return errs::Errorf("%s must be an http or https URL on a loopback host, got %q", variable, text);
  }
  if (!httpx::IsLoopbackHost(u->Hostname())) {
    return errs::Errorf("%s must point at a loopback host; %q would receive the OAuth access token", variable, text);
  }
  return text.back() == '/' ? text : text + "/";
}

errs::Result<std::string> sandboxBaseURL() { return LoopbackBaseURL("VANTOR_API_BASE_URL"); }

errs::Result<std::string> TestBuildBaseURL(std::string_view variable) {
  if (!buildmode::kTestBuild) return std::string();
  return LoopbackBaseURL(variable);
}

}  // namespace vantor::playclient
