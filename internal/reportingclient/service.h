// The Play Developer Reporting (v1beta1) service. It builds its own HTTP client: the relay
// transport in relay mode, its own credential chain with the Reporting scope in standalone
// mode, the retry layer in both, and no dry-run layer (every request is sent under --dry-run,
// its POST queries included).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/playclient/client.h"
#include "internal/playclient/token.h"
#include "internal/runctx/service_factory.h"

namespace vantor::reportingclient {

// The standard base URL of the Play Developer Reporting API and its OAuth scope.
inline constexpr std::string_view kBaseURL = "https://playdeveloperreporting.googleapis.com/";
inline constexpr std::string_view kReportingScope = "https://www.googleapis.com/auth/playdeveloperreporting";

class Service {
 public:
  googleapi::Client API;
  // The same HTTP client, for requests the API handle does not offer.
  httpx::Client HTTPClient;
  // The API handle's base URL at construction, ending in "/".
  std::string BasePath;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;
};

// The factory of the context when it carries one (its result unchanged); otherwise the
// configuration ("failed to load config" with the Play client's hint), newHTTPClient, and
// the API handle on that client.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

// The relay client (relay mode) or the bearer-token client over resolveCredentials
// (standalone mode), then the retry layer ("apply HTTP retry policy: %w").
errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg);

// The credential chain of this package: always the Reporting scope, short file hints.
errs::Result<playclient::TokenSourcePtr> resolveCredentials(const ctx::Context& c, const config::Config* cfg);

}  // namespace vantor::reportingclient
