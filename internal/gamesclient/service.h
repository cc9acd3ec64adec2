// The Play Games Services configuration and management (version 1) services on one HTTP
// client, built on the Play client's transport chain, and the resolution of the Play Games
// application a command works on.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/googleapi/call.h"
#include "internal/playclient/client.h"
#include "internal/runctx/service_factory.h"

namespace vantor::gamesclient {

// The standard base URLs of the two APIs, and the Games OAuth scope.
inline constexpr std::string_view kConfigurationBaseURL = "https://gamesconfiguration.googleapis.com/";
inline constexpr std::string_view kManagementBaseURL = "https://gamesmanagement.googleapis.com/";
inline constexpr std::string_view kGamesScope = "https://www.googleapis.com/auth/games";

class Service {
 public:
  googleapi::Client Configuration;
  googleapi::Client Management;
  // The loaded configuration; null when there is no configuration file.
  playclient::ConfigPtr Cfg;
};

// The factory of the context when it carries one (its result unchanged); otherwise
// NewAuthenticatedClientWithScopes of the Play client with the Android Publisher and Games
// scopes (its failure unchanged) and both API handles on that one client.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

// The first of these that is not blank, trimmed: the flag value, VANTOR_GAMES_APP_ID, the
// configuration's games_application_id (cfg may be null). Empty when none is set.
std::string ResolveApplicationID(std::string_view flag_value, const config::Config* cfg);

}  // namespace vantor::gamesclient
