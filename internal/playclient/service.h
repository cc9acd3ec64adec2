// The Play Developer API (Android Publisher, version 3) service: the API handle on the
// authenticated HTTP client, the loaded configuration, and the one app-store request the API
// handle has no method for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::playclient {

// The standard base URL of the Android Publisher API.
inline constexpr std::string_view kAndroidPublisherBaseURL = "https://androidpublisher.googleapis.com/";

// An answer as its top-level members: each key with its value as raw JSON.
using RawAnswer = std::map<std::string, jsonx::Value>;

class Service {
 public:
  // The Android Publisher API on HTTPClient; its BasePath is the API's base URL (or the
  // loopback base of VANTOR_API_BASE_URL).
  googleapi::Client API;
  // The loaded configuration; null when there is no configuration file.
  ConfigPtr Cfg;
  // The HTTP client with its whole transport chain, for requests the API handle does not
  // offer. A client without a transport counts as none.
  httpx::Client HTTPClient;

  // POSTs the JSON body unchanged to <base>/androidpublisher/v3/appstore/<package escaped
  // as one path segment>/apps:update over HTTPClient. A status outside 2xx gives the Google
  // API error of the answer; an empty answer body gives an empty answer. Failures come back
  // unwrapped: "missing authenticated HTTP client", the request's, the transport's, the
  // JSON reader's.
  errs::Result<RawAnswer> UpdateAppStoreHostedApp(const ctx::Context& c, std::string_view package_name,
                                                  std::string_view body) const;
};

// The service for this command: the factory of the context when it carries one (its result
// unchanged, nothing else done); otherwise NewAuthenticatedClient, the API handle on it, and
// the loopback base of VANTOR_API_BASE_URL when set (its failure unchanged).
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

}  // namespace vantor::playclient
