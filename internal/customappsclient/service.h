// The Play Custom App Publishing (version 1) service, built on the Play client's transport
// chain with the Android Publisher scope.
#pragma once

#include <memory>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::customappsclient {

// The standard base URL of the Play Custom App Publishing API.
inline constexpr std::string_view kBaseURL = "https://playcustomapp.googleapis.com/";

class Service {
 public:
  googleapi::Client API;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;
};

// The factory of the context when it carries one (its result unchanged); otherwise
// NewAuthenticatedClientWithScopes of the Play client (its failure unchanged) and the API
// handle on that client.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

}  // namespace vantor::customappsclient
