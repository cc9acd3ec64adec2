#include "internal/developeridclient/service.h"

#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/playclient/client.h"
#include "internal/playclient/retry.h"
#include "internal/redact/redact.h"

namespace vantor::developeridclient {

errs::Result<httpx::Response> APIKeyTransport::RoundTrip(const ctx::Context& c, httpx::Request& req) {
  // The key rides in the query, so the client's header checks never see it: a redirect to
  // plain http must not carry it in clear.
  if (auto err = httpx::CheckCredentialsDestination(req.URL, "the API key")) {
    req.CloseBody();
    return err;
  }
  httpx::TransportPtr base = Base ? Base : httpx::DefaultTransport();
  // The key belongs to the origin the call was made to, not to where a redirect leads.
  if (req.CrossOrigin) return base->RoundTrip(c, req);
  // Whatever the server answers, the key never reaches an error text.
  redact::NoteSentCredential(Key);
  httpx::Request copy = req;
  urlx::Values query = copy.URL.Query();
  query.Set("key", Key);
  copy.URL.RawQuery = query.Encode();
  return base->RoundTrip(c, copy);
}

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c, const std::string& api_key) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c, api_key);
  httpx::Client client(std::make_shared<APIKeyTransport>(api_key, nullptr));
  return NewServiceWithClient(c, client, "");
}

errs::Result<std::shared_ptr<Service>> NewServiceWithClient(const ctx::Context&, const httpx::Client& http_client,
                                                            std::string_view base_url) {
  playclient::ConfigPtr cfg;
  if (auto loaded = config::Load(); loaded.ok()) {
    cfg = std::make_shared<const config::Config>(std::move(*loaded));
  } else if (!errs::Is(loaded.error(), config::ErrNotFound)) {
    // A legacy YAML file is told without naming a command the running program lacks.
    return errs::Errorf("load config: %w", playclient::ConfigLoadFailure(loaded.error()));
  }
  httpx::Client client = http_client;
  const timex::Duration limit = config::ParseTimeouts(cfg.get()).Request;
  client.Timeout = limit > timex::Duration::zero() ? limit : kDefaultTimeout;
  if (auto err = playclient::ApplyRetryPolicy(client, cfg.get())) return err;
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(std::move(client), base_url.empty() ? std::string(kBaseURL) : std::string(base_url));
  svc->Cfg = std::move(cfg);
  return svc;
}

}  // namespace vantor::developeridclient
