#include "internal/customappsclient/factory.h"

namespace vantor::customappsclient {

ctx::Context ContextWithServiceFactory(const ctx::Context& c, ServiceFactory factory) {
  return ctx::WithValue<serviceFactoryKey>(c, std::move(factory));
}

const ServiceFactory* ServiceFactoryFrom(const ctx::Context& c) {
  const ServiceFactory* f = c.Value<serviceFactoryKey>();
  return f && *f ? f : nullptr;
}

}  // namespace vantor::customappsclient
