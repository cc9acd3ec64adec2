// The frame of a leaf's API work: the service of a client package and a context bounded by
// the configured request time limit.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>

#include "internal/config/resolve.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::cli::shared {

// Builds the service with the client package's NewService (its failure returned unchanged),
// then runs fn with a context bounded by the request time limit of the service's
// configuration; that context is released when fn returns.
//
//   return shared::WithService(c, checksclient::NewService, [&](const ctx::Context& cc, const auto& svc) {...});
template <class Service>
errs::Error WithService(
    const ctx::Context& c, errs::Result<std::shared_ptr<Service>> (*new_service)(const ctx::Context&),
    const std::type_identity_t<std::function<errs::Error(const ctx::Context&, const Service&)>>& fn) {
  auto svc = new_service(c);
  if (!svc.ok()) return svc.error();
  auto [call_ctx, cancel] = config::ContextWithTimeout(c, (*svc)->Cfg.get());
  errs::Error err = fn(call_ctx, **svc);
  cancel();
  return err;
}

}  // namespace vantor::cli::shared
