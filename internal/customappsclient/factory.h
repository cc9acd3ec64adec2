// The Custom App Publishing API service handle and the factory that tests place into the context to
// replace it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::customappsclient {

// The API handle with its loaded configuration.
class Service;

// Builds the service; placed into the context, it replaces the normal construction.
using ServiceFactory = std::function<errs::Result<std::shared_ptr<Service>>(const ctx::Context&)>;

struct serviceFactoryKey {
  using type = ServiceFactory;
};

ctx::Context ContextWithServiceFactory(const ctx::Context& c, ServiceFactory factory);
// The factory stored in the context, or nullptr.
const ServiceFactory* ServiceFactoryFrom(const ctx::Context& c);

}  // namespace vantor::customappsclient
