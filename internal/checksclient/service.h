// The Checks (v1alpha) service, standalone mode only: relay mode does not carry the Checks
// API, so the service refuses to start there. It builds its own HTTP client over its own
// credential chain with the Checks scope, under the retry layer and, with --dry-run, the
// dry-run layer writing to the process's standard error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/playclient/client.h"
#include "internal/playclient/token.h"
#include "internal/runctx/service_factory.h"

namespace vantor::checksclient {

// The standard base URL of the Checks API and its OAuth scope.
inline constexpr std::string_view kBaseURL = "https://checks.googleapis.com/";
inline constexpr std::string_view kChecksScope = "https://www.googleapis.com/auth/checks";
// In executables built for the program's own tests only: a loopback base URL that replaces
// the API's, so that the standalone test executable can be pointed at a fake server.
inline constexpr std::string_view kTestBaseURLVariable = "VANTOR_TEST_CHECKS_BASE_URL";

class Service {
 public:
  googleapi::Client API;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;
};

// The factory of the context when it carries one (its result unchanged); otherwise the
// configuration ("failed to load config" with the Play client's hint), newHTTPClient, the
// dry-run layer under the dry-run mark, and the API handle on that client.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

// Relay mode: the local relay refusal "The Checks API is not reachable through Corvane.".
// Standalone mode: the bearer-token client over resolveTokenSource, then the retry layer
// ("apply HTTP retry policy: %w").
errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg);

// The credential chain of this package: always the Checks scope; a key file may also come
// from VANTOR_SERVICE_ACCOUNT.
errs::Result<playclient::TokenSourcePtr> resolveTokenSource(const ctx::Context& c, const config::Config* cfg);

// The first of these that is not blank, trimmed: the flag value, VANTOR_CHECKS_ACCOUNT, the
// configuration's checks_account (cfg may be null). Empty when none is set.
std::string ResolveAccount(std::string_view flag_value, const config::Config* cfg);

}  // namespace vantor::checksclient
