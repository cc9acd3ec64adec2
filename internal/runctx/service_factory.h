// The one slot through which a run replaces how a service is built, keyed by the service type:
// every API client package's NewService first asks the context for a factory of its Service
// and, when there is one, returns that factory's result unchanged. Commands that reach another
// outside dependency (the doctor's view of the machine) take it from the same slot.
//
// Putting a fake behind any client in a test, the one way:
//
//   runtime.serviceFactories.Set<playclient::Service>(
//       [fake](const ctx::Context&) -> errs::Result<std::shared_ptr<playclient::Service>> { return fake; });
//
// on the Runtime that the test hands to the runner (RunWithRuntime's hook), or, for code
// called directly, runctx::ContextWithServiceFactory<playclient::Service>(c, factory). A
// typical fake is the real service built on a client pointed at a fake server on 127.0.0.1.
// No global replaces a client. (In executables built for the tests, the Checks and Cloud
// Storage clients also take a loopback base URL from the environment, so that a test can
// point the standalone executable at a fake server from outside its process.)
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::runctx {

// What builds a Service for a context. A client whose NewService takes more than the context
// specializes this next to its Service, so the factory receives the same arguments.
template <class Service>
struct ServiceFactoryOf {
  using type = std::function<errs::Result<std::shared_ptr<Service>>(const ctx::Context&)>;
};

template <class Service>
using ServiceFactory = typename ServiceFactoryOf<Service>::type;

template <class Service>
struct serviceFactoryKey {
  using type = ServiceFactory<Service>;
};

// A context that carries factory as the way to build a Service.
template <class Service>
ctx::Context ContextWithServiceFactory(const ctx::Context& c, ServiceFactory<Service> factory) {
  return ctx::WithValue<serviceFactoryKey<Service>>(c, std::move(factory));
}

// The factory of a Service that the context carries, or nullptr.
template <class Service>
const ServiceFactory<Service>* ServiceFactoryFrom(const ctx::Context& c) {
  const ServiceFactory<Service>* f = c.Value<serviceFactoryKey<Service>>();
  return f && *f ? f : nullptr;
}

// Factories held until a run's context exists: the runtime keeps one set and places every
// factory in it into the root context. Setting a Service again replaces its factory.
class ServiceFactories {
 public:
  template <class Service>
  void Set(ServiceFactory<Service> factory) {
    apply_.push_back(
        [f = std::move(factory)](const ctx::Context& c) { return ContextWithServiceFactory<Service>(c, f); });
  }

  // c with every factory set here.
  ctx::Context ApplyTo(const ctx::Context& c) const {
    ctx::Context out = c;
    for (const auto& apply : apply_) out = apply(out);
    return out;
  }

 private:
  std::vector<std::function<ctx::Context(const ctx::Context&)>> apply_;
};

}  // namespace vantor::runctx
