// The Android Developer ID Status (version 1) service. It authenticates with an API key, sent
// as the "key" query parameter of every request, and is never relayed: in relay mode too its
// requests go straight to Google. Its HTTP client has an overall time limit of its own and
// the retry layer, and no dry-run layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/httpx/http.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::developeridclient {

// The standard base URL of the Android Developer ID Status API.
inline constexpr std::string_view kBaseURL = "https://androiddeveloperidstatus.googleapis.com/";
// The time limit of each call when no request timeout is configured.
inline constexpr timex::Duration kDefaultTimeout = std::chrono::seconds(30);

class Service {
 public:
  googleapi::Client API;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;
};

}  // namespace vantor::developeridclient

// The factory of this service receives the API key of NewService as well.
template <>
struct vantor::runctx::ServiceFactoryOf<vantor::developeridclient::Service> {
  using type = std::function<errs::Result<std::shared_ptr<vantor::developeridclient::Service>>(
      const ctx::Context&, const std::string& api_key)>;
};

namespace vantor::developeridclient {

// The factory of the context when it carries one (its result for the context and the key,
// unchanged); otherwise a client that sends the key with every request over the default
// transport, and NewServiceWithClient with it and no base URL.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c, const std::string& api_key);

// Loads the configuration ("load config: %w"; none when there is no file), and builds the API
// handle on a copy of the client whose time limit is the configured request timeout when
// above zero, else kDefaultTimeout, under the retry layer (its failure unchanged). A non-empty
// base URL replaces the API's.
errs::Result<std::shared_ptr<Service>> NewServiceWithClient(const ctx::Context& c, const httpx::Client& http_client,
                                                            std::string_view base_url);

// Adds "key=<Key>" to the query of every request (a copy is sent) and passes it to Base; a
// request marked for another origin (httpx::Request::CrossOrigin) is passed on without it.
// The key is noted for redaction (redact::NoteSentCredential), so no error text repeats it.
class APIKeyTransport : public httpx::Transport {
 public:
  APIKeyTransport(std::string key, httpx::TransportPtr base) : Key(std::move(key)), Base(std::move(base)) {}
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override;

  std::string Key;
  httpx::TransportPtr Base;  // null: httpx::DefaultTransport()
};

}  // namespace vantor::developeridclient
