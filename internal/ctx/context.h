// Contexts: cancellation, deadlines and typed values, passed explicitly as the first argument
// of anything that does I/O or waits. Cancelling a context cancels every context derived from
// it; waits observe cancellation promptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/errs/errors.h"

namespace vantor::ctx {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Duration = SteadyClock::duration;

// "context canceled"
const errs::Error& Canceled();
// "context deadline exceeded"; it says it is a time-out, as a network failure would.
const errs::Error& DeadlineExceeded();

// A failure that can say whether it is a time-out (network failures, deadlines).
class TimeoutReporter {
 public:
  virtual ~TimeoutReporter() = default;
  virtual bool Timeout() const = 0;
};

namespace detail {
struct CancelState;
struct Node;
template <class K>
const void* KeyId() {
  static const char id = 0;
  return &id;
}
const void* LookupValue(const Node* n, const void* key);
}  // namespace detail

// Unregisters a completion callback when destroyed.
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<detail::CancelState> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  Registration(Registration&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) { o.id_ = 0; }
  Registration& operator=(Registration&& o) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Release(); }
  void Release();

 private:
  std::weak_ptr<detail::CancelState> s_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // An empty context: never cancelled, no deadline, no values.
  Context();
  static Context Background() { return Context(); }

  // True once the context is cancelled or its deadline has passed.
  bool Done() const;
  // Canceled(), DeadlineExceeded() or no failure.
  errs::Error Err() const;
  std::optional<TimePoint> Deadline() const;
  // Waits for d or until the context ends; returns Err() when it ended first.
  errs::Error Sleep(Duration d) const;
  // Waits until the context ends (forever for a context that cannot end).
  void WaitDone() const;
  // Runs fn once when the context ends, on the thread that ends it (at once when it has
  // already ended). The callback is dropped when the returned registration is destroyed.
  Registration OnDone(std::function<void()> fn) const;

  // The value stored under Key (a type with a member type `type`), or nullptr.
  template <class Key>
  const typename Key::type* Value() const {
    return static_cast<const typename Key::type*>(detail::LookupValue(node_.get(), detail::KeyId<Key>()));
  }

 private:
  friend struct Access;
  explicit Context(std::shared_ptr<const detail::Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const detail::Node> node_;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A cancellable context whose activate runs once, before its end can first be observed or
// waited for: before the first Done, Err, Sleep, WaitDone or OnDone on it (or on a context
// that only adds values to it) and before a context is derived from it. activate receives a
// cancel of its own for the source of the cancellation it starts; a source that nobody can
// observe (a watcher thread) is then never started in a run that never looks.
std::pair<Context, CancelFunc> WithCancelOnFirstUse(const Context& parent,
                                                    std::function<void(CancelFunc cancel)> activate);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
// The deadline is now plus timeout, held at the clock's last instant when that lies beyond
// it: a span too long for the clock means no deadline in practice.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

Context WithValueRaw(const Context& parent, const void* key, std::shared_ptr<const void> value);

template <class Key>
Context WithValue(const Context& parent, typename Key::type value) {
  return WithValueRaw(parent, detail::KeyId<Key>(), std::make_shared<const typename Key::type>(std::move(value)));
}

// The context for clean-up that must run even when c has ended (a temporary edit deleted
// after an interrupt): c's values, but neither c's cancellation nor its deadline, so the
// clean-up takes a bound of its own from it. It ends with c's clean-up scope (see
// WithCleanupScope), and never without one.
Context CleanupContext(const Context& c);
// c with scope as its clean-up scope: the context that the CleanupContext of c and of every
// context derived from c ends with.
Context WithCleanupScope(const Context& c, const Context& scope);

// A context that an interrupt, a termination or a hang-up (SIGINT, SIGTERM, SIGHUP) cancels,
// and its release, which restores the previous signal handling and cancels the context.
// Release must be called. A signal ignored when it starts stays ignored.
// A second signal ends the context's clean-up scope (CleanupContext), so that clean-up under
// way stops at once too; a third one, or a run still going some seconds after the second, ends
// the process with exit code 1.
std::pair<Context, CancelFunc> NotifyInterrupt(const Context& parent);

}  // namespace vantor::ctx
