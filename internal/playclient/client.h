// The HTTP client under every Google API client package and the pieces the packages build it
// from. A request meets, from the outside in: the dry-run layer (writes answered locally,
// only under --dry-run and only on the clients that can write), the retry layer, and the
// token layer of standalone mode or the relay transport of relay mode. Nothing is cached:
// every service construction loads config.json again and builds a fresh chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/http.h"
#include "internal/iox/writer.h"
#include "internal/playclient/token.h"

namespace vantor::playclient {

// The loaded configuration of a service; null when no configuration file exists.
using ConfigPtr = std::shared_ptr<const config::Config>;

// The hint of a configuration file that cannot be loaded.
inline constexpr std::string_view kConfigLoadHint =
    "Check that your config file is valid JSON and readable. Run `vantor init --force` to recreate a project "
    "config, or `vantor auth init --force` for the global config.";
// The same in relay mode, whose program has neither init command.
inline constexpr std::string_view kRelayConfigLoadHint =
    "Check that your config file is valid JSON and readable: correct it, or remove it to run without one.";
// The hint of a configuration file that cannot be loaded, in the mode of this run.
std::string_view ConfigLoadHint();
// A failure of config::Load worded for the mode of this run: in relay mode a legacy YAML file's
// names no init command, which the relay program does not have.
errs::Error ConfigLoadFailure(const errs::Error& err);

// An HTTP client with its whole transport chain and the configuration it was built with.
struct AuthenticatedClient {
  httpx::Client HTTP;
  ConfigPtr Cfg;
};

// The builder of the Play-family clients: loads the configuration, makes the innermost client
// (newHTTPClient), puts the retry layer over it ("apply HTTP retry policy: %w") and, when the
// context carries the dry-run mark, the dry-run layer writing to the context's error stream.
// Empty scopes mean the Android Publisher scope. Credential failures come back unchanged.
errs::Result<AuthenticatedClient> NewAuthenticatedClientWithScopes(const ctx::Context& c,
                                                                   const std::vector<std::string>& scopes);
// The same with the default scope.
errs::Result<AuthenticatedClient> NewAuthenticatedClient(const ctx::Context& c);

// config.json as Load finds it: null when there is none; any other failure is an
// ActionableError "failed to load config" with that failure as cause and the given hint.
errs::Result<ConfigPtr> LoadServiceConfig(std::string_view hint = ConfigLoadHint());

// The innermost client: in standalone mode a bearer-token client over the credential chain
// of this package (its failures unchanged); in relay mode a client over the relay transport
// with the settings of the environment (never fails here).
errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg,
                                          const std::vector<std::string>& scopes);

// A client that adds the source's current access token to every request as a bearer token,
// over the default transport, without an overall time limit.
httpx::Client NewBearerClient(TokenSourcePtr source);

// Under the dry-run mark of the context, places the dry-run layer, writing its previews to
// writer, over the client's transport; otherwise leaves the client alone.
void ApplyDryRun(const ctx::Context& c, httpx::Client& client, iox::WriterPtr writer);

// ---- Loopback base URLs ----

// The loopback API base of the Play Developer API client: VANTOR_API_BASE_URL (see
// LoopbackBaseURL); empty when unset, and the client then keeps its standard base URL.
errs::Result<std::string> sandboxBaseURL();

// The base URL that the named variable holds, trimmed: empty when blank; otherwise an http or
// https URL with a host ("<variable> must be an http or https URL on a loopback host, got %q")
// whose host is loopback ("<variable> must point at a loopback host; %q would receive the
// OAuth access token"), with "/" appended when it does not end in one.
errs::Result<std::string> LoopbackBaseURL(std::string_view variable);

// The same, read only in executables built for the program's own tests; in the shipped
// program the variable is never read and the result is empty. It lets the standalone-only
// clients be pointed at a fake server from outside the process.
errs::Result<std::string> TestBuildBaseURL(std::string_view variable);

}  // namespace vantor::playclient
