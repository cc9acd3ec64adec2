// Contexts that signals cancel: the interrupt of the whole run (NotifyInterrupt, declared
// with the contexts), and notifications that also tell which signal arrived.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>

#include "internal/ctx/context.h"

namespace vantor::ctx {

struct Notification {
  Context ctx;
  // Restores the previous handling of the signals and cancels ctx; must be called.
  CancelFunc release;
  // The first of the signals that arrived, or 0.
  std::shared_ptr<const std::atomic<int>> received;
};

// A context that any of the signals cancels. While it is in force the signals reach only this
// notification; an earlier one of the same signals gets them again after the release. A signal
// that is ignored when the notification starts is left ignored.
Notification NotifySignals(const Context& parent, std::initializer_list<int> signals);

}  // namespace vantor::ctx
