#include "internal/ctx/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/timex/time.h"

namespace vantor::ctx {

namespace {

class CanceledError : public errs::ErrorNode {
 public:
  std::string Message() const override { return "context canceled"; }
};

class DeadlineError : public errs::ErrorNode, public TimeoutReporter {
 public:
  std::string Message() const override { return "context deadline exceeded"; }
  bool Timeout() const override { return true; }
};

}  // namespace

const errs::Error& Canceled() {
  static const errs::Error e = errs::Make<CanceledError>();
  return e;
}

const errs::Error& DeadlineExceeded() {
  static const errs::Error e = errs::Make<DeadlineError>();
  return e;
}

namespace detail {

struct CancelState : std::enable_shared_from_this<CancelState> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  errs::Error err;
  std::optional<TimePoint> deadline;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  std::shared_ptr<CancelState> parent;
  uint64_t parent_reg = 0;
  // Set at construction only: what must run before this context's end can first be
  // observed or waited for (see WithCancelOnFirstUse).
  std::function<void()> activate;
  std::once_flag activated;

  void Activate() {
    if (activate) std::call_once(activated, activate);
  }

  uint64_t AddCallback(std::function<void()> fn, bool* ran_now) {
    Activate();
    std::unique_lock<std::mutex> lock(mu);
    if (done) {
      lock.unlock();
      fn();
      *ran_now = true;
      return 0;
    }
    uint64_t id = next_id++;
    callbacks.emplace(id, std::move(fn));
    *ran_now = false;
    return id;
  }

  void RemoveCallback(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu);
    callbacks.erase(id);
  }

  void Cancel(const errs::Error& e) {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (done) return;
      done = true;
      err = e;
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
    uint64_t reg;
    {
      std::lock_guard<std::mutex> lock(mu);
      reg = parent_reg;
    }
    if (parent && reg) parent->RemoveCallback(reg);
  }
};

struct Node {
  std::shared_ptr<const Node> parent;
  std::shared_ptr<CancelState> state;  // nearest cancellable state, inherited
  const void* key = nullptr;
  std::shared_ptr<const void> value;
};

const void* LookupValue(const Node* n, const void* key) {
  for (; n; n = n->parent.get())
    if (n->key == key) return n->value.get();
  return nullptr;
}

}  // namespace detail

using detail::CancelState;
using detail::Node;

struct Access {
  static const std::shared_ptr<const Node>& node(const Context& c) { return c.node_; }
  static Context Make(std::shared_ptr<const Node> n) { return Context(std::move(n)); }
};

namespace {

// One thread serves every deadline of the process; it starts with the first deadline.
class Timer {
 public:
  static Timer& Get() {
    static Timer* t = new Timer();  // never destroyed: its thread may outlive main
    return *t;
  }
  void Add(TimePoint at, const std::shared_ptr<CancelState>& s) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.emplace(at, s);
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      if (SteadyClock::now() < it->first) {
        cv_.wait_until(lock, it->first);
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      if (s) {
        lock.unlock();
        s->Cancel(DeadlineExceeded());
        lock.lock();
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::weak_ptr<CancelState>> queue_;
  bool started_ = false;
};

std::pair<Context, CancelFunc> NewCancellable(const Context& parent, std::optional<TimePoint> deadline,
                                              std::function<void()> activate = nullptr) {
  auto state = std::make_shared<CancelState>();
  state->deadline = deadline;
  state->activate = std::move(activate);
  const auto& pn = Access::node(parent);
  auto node = std::make_shared<Node>();
  node->parent = pn;
  node->state = state;
  if (pn && pn->state) {
    state->parent = pn->state;
    std::weak_ptr<CancelState> weak = state;
    std::shared_ptr<CancelState> ps = pn->state;
    bool ran = false;
    uint64_t id = ps->AddCallback(
        [weak, wps = std::weak_ptr<CancelState>(ps)] {
          auto s = weak.lock();
          auto p = wps.lock();
          if (!s || !p) return;
          errs::Error e;
          {
            std::lock_guard<std::mutex> lock(p->mu);
            e = p->err;
          }
          s->Cancel(e);
        },
        &ran);
    {
      std::lock_guard<std::mutex> lock(state->mu);
      state->parent_reg = ran ? 0 : id;
    }
  }
  if (deadline) {
    if (SteadyClock::now() >= *deadline)
      state->Cancel(DeadlineExceeded());
    else
      Timer::Get().Add(*deadline, state);
  }
  CancelFunc cancel = [state] { state->Cancel(Canceled()); };
  return {Access::Make(node), cancel};
}

}  // namespace

Registration& Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    Release();
    s_ = std::move(o.s_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void Registration::Release() {
  if (id_ == 0) return;
  if (auto s = s_.lock()) s->RemoveCallback(id_);
  id_ = 0;
}

Context::Context() = default;

bool Context::Done() const {
  if (!node_ || !node_->state) return false;
  node_->state->Activate();
  std::lock_guard<std::mutex> lock(node_->state->mu);
  return node_->state->done;
}

errs::Error Context::Err() const {
  if (!node_ || !node_->state) return {};
  node_->state->Activate();
  std::lock_guard<std::mutex> lock(node_->state->mu);
  return node_->state->err;
}

std::optional<TimePoint> Context::Deadline() const {
  // The nearest deadline of this context and its ancestors.
  std::optional<TimePoint> best;
  for (auto s = node_ ? node_->state : nullptr; s; s = s->parent) {
    if (s->deadline && (!best || *s->deadline < *best)) best = s->deadline;
  }
  return best;
}

errs::Error Context::Sleep(Duration d) const {
  if (!node_ || !node_->state) {
    std::this_thread::sleep_for(d);
    return {};
  }
  auto& s = *node_->state;
  s.Activate();
  std::unique_lock<std::mutex> lock(s.mu);
  const TimePoint until = timex::SaturatingAdd(SteadyClock::now(), d);
  s.cv.wait_until(lock, until, [&] { return s.done; });
  return s.done ? s.err : errs::Error();
}

void Context::WaitDone() const {
  if (!node_ || !node_->state) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  auto& s = *node_->state;
  s.Activate();
  std::unique_lock<std::mutex> lock(s.mu);
  s.cv.wait(lock, [&] { return s.done; });
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!node_ || !node_->state) return Registration();
  bool ran = false;
  uint64_t id = node_->state->AddCallback(std::move(fn), &ran);
  if (ran) return Registration();
  return Registration(node_->state, id);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return NewCancellable(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithCancelOnFirstUse(const Context& parent,
                                                    std::function<void(CancelFunc cancel)> activate) {
  // The cancel handed to activate holds the state weakly: the state keeps activate, and a
  // strong hold would keep both alive for ever.
  auto weak = std::make_shared<std::weak_ptr<CancelState>>();
  auto made = NewCancellable(parent, std::nullopt, [weak, activate = std::move(activate)] {
    activate([w = *weak] {
      if (auto s = w.lock()) s->Cancel(Canceled());
    });
  });
  *weak = Access::node(made.first)->state;
  return made;
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  auto pd = parent.Deadline();
  if (pd && *pd <= deadline) return NewCancellable(parent, std::nullopt);
  return NewCancellable(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, timex::SaturatingAdd(SteadyClock::now(), timeout));
}

namespace {

struct cleanupScopeKey {
  using type = Context;
};

}  // namespace

Context CleanupContext(const Context& c) {
  // A clean-up scope that a signal ends needs its watcher running: looking at c starts it.
  (void)c.Done();
  const Context* scope = c.Value<cleanupScopeKey>();
  auto node = std::make_shared<Node>();
  node->parent = Access::node(c);
  const std::shared_ptr<const Node> scope_node = scope ? Access::node(*scope) : nullptr;
  node->state = scope_node ? scope_node->state : nullptr;
  return Access::Make(node);
}

Context WithCleanupScope(const Context& c, const Context& scope) { return WithValue<cleanupScopeKey>(c, scope); }

Context WithValueRaw(const Context& parent, const void* key, std::shared_ptr<const void> value) {
  auto node = std::make_shared<Node>();
  node->parent = Access::node(parent);
  node->state = node->parent ? node->parent->state : nullptr;
  node->key = key;
  node->value = std::move(value);
  return Access::Make(node);
}

}  // namespace vantor::ctx
