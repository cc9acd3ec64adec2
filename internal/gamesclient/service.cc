#include "internal/gamesclient/service.h"

#include <cstdlib>

#include "internal/playclient/credentials.h"
#include "internal/textx/format.h"

namespace vantor::gamesclient {

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto client = playclient::NewAuthenticatedClientWithScopes(
      c, {std::string(playclient::kAndroidPublisherScope), std::string(kGamesScope)});
  if (!client.ok()) return client.error();
  auto svc = std::make_shared<Service>();
  svc->Configuration = googleapi::Client(client->HTTP, std::string(kConfigurationBaseURL));
  svc->Management = googleapi::Client(std::move(client->HTTP), std::string(kManagementBaseURL));
  svc->Cfg = std::move(client->Cfg);
  return svc;
}

std::string ResolveApplicationID(std::string_view flag_value, const config::Config* cfg) {
  if (std::string v = textx::TrimSpace(flag_value); !v.empty()) return v;
  if (const char* env = std::getenv("VANTOR_GAMES_APP_ID")) {
    if (std::string v = textx::TrimSpace(env); !v.empty()) return v;
  }
  if (cfg != nullptr) return textx::TrimSpace(cfg->GamesApplicationID);
  return {};
}

}  // namespace vantor::gamesclient
