// Contexts that signals cancel: the interrupt of the whole run (NotifyInterrupt, declared
// with the contexts), and notifications that also tell which signal arrived.
#pragma once

#include <atomic>
#include <functional>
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
  // Whether one of the signals has arrived, also one that no watcher has handled yet (then
  // only until the release); starts nothing.
  std::function<bool()> arrived;
};

// A context that any of the signals cancels. While it is in force the signals reach only this
// notification; an earlier one of the same signals gets them again after the release. A signal
// that is ignored when the notification starts is left ignored.
Notification NotifySignals(const Context& parent, std::initializer_list<int> signals);

// Whether a signal of the run-wide interrupt (NotifyInterrupt) of c, or of a context c derives
// from, has arrived, whether or not anything has looked at c yet: a run whose command never
// looked at its context still learns at its end that it was interrupted. It starts no watcher.
// False for a context without such an interrupt. Asked before the interrupt's release.
bool InterruptArrived(const Context& c);

}  // namespace vantor::ctx
