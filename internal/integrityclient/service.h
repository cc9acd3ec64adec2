// The Play Integrity (version 1) service, built on the Play client's transport chain with the
// Play Integrity scope.
#pragma once

#include <memory>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::integrityclient {

// The standard base URL of the Play Integrity API and its OAuth scope.
inline constexpr std::string_view kBaseURL = "https://playintegrity.googleapis.com/";
inline constexpr std::string_view kPlayIntegrityScope = "https://www.googleapis.com/auth/playintegrity";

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

}  // namespace vantor::integrityclient
