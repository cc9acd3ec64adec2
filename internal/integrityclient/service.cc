#include "internal/integrityclient/service.h"

namespace vantor::integrityclient {

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto client = playclient::NewAuthenticatedClientWithScopes(c, {std::string(kPlayIntegrityScope)});
  if (!client.ok()) return client.error();
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(std::move(client->HTTP), std::string(kBaseURL));
  svc->Cfg = std::move(client->Cfg);
  return svc;
}

}  // namespace vantor::integrityclient
