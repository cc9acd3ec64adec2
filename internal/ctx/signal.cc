#include "internal/ctx/signal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/errkind/exit_code.h"

namespace vantor::ctx {

namespace {

std::mutex g_sig_mu;
// Per signal, the write end of the pipe of the notification that handles it now, plus one
// (0: none).
std::atomic<int> g_sig_pipes[NSIG];
// Per signal, whether the notification that handles it now has no watcher running yet (a lazy
// one whose context nobody has looked at), and how many signals such notifications took in.
std::atomic<bool> g_sig_unwatched[NSIG];
std::atomic<int> g_unwatched_count{0};

// Ends the process at once: the user asked twice and the run did not end.
[[noreturn]] void stopNow() {
  static constexpr char kText[] = "Error: interrupted again; stopping at once\n";
  ssize_t r = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)r;
  ::_exit(errkind::kExitFailure);
}

extern "C" void OnNotifiedSignal(int sig) {
  int saved = errno;
  int fd = sig > 0 && sig < NSIG ? g_sig_pipes[sig].load() - 1 : -1;
  if (fd >= 0) {
    // Nobody watches yet: the run is blocked somewhere that never looks at its context (a
    // read of standard input, say), so a repeated signal ends the process from here.
    if (g_sig_unwatched[sig].load() && g_unwatched_count.fetch_add(1) + 1 >= 2) stopNow();
    auto b = static_cast<char>(sig);
    ssize_t r = ::write(fd, &b, 1);
    (void)r;
  }
  errno = saved;
}

// How long a run has to end after a repeated interrupt before the process ends without it.
constexpr std::chrono::seconds kRepeatGrace{3};

struct sigInstalled {
  int sig;
  struct sigaction old;
  int prev_pipe;
  bool prev_unwatched;
};

// The watcher of one notification: a thread that reads the pipe the handler writes to and
// cancels the context. A byte per signal: its number; 0 ends the watcher.
struct sigWatcher {
  int rfd = -1;
  int wfd = -1;
  std::shared_ptr<std::atomic<int>> received;
  // The handlers this notification replaced, in the order it installed its own.
  std::vector<sigInstalled> installed;
  std::mutex mu;
  bool released = false;
  bool restored = false;
  // A plain thread, not std::thread: on the way that ends it (every run) it frees nothing, so
  // the allocator never sets itself up for it.
  pthread_t thread{};
  bool running = false;
  CancelFunc cancel;  // the context's, for the thread
  // What a repeated signal ends (the run's clean-up scope); none where every signal only
  // cancels the context.
  CancelFunc again;
  // Signals handled so far (by start before the thread runs, then by the thread alone), and
  // when the process ends unless the notification is released first.
  int count = 0;
  std::optional<std::chrono::steady_clock::time_point> stop_at;

  sigWatcher() = default;
  sigWatcher(const sigWatcher&) = delete;
  sigWatcher& operator=(const sigWatcher&) = delete;
  ~sigWatcher() { stop(); }

  // Gives the signals back to the handling they had before; once.
  void restore() {
    std::lock_guard<std::mutex> l(g_sig_mu);
    if (restored) return;
    restored = true;
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
      ::sigaction(it->sig, &it->old, nullptr);
      g_sig_pipes[it->sig].store(it->prev_pipe);
      g_sig_unwatched[it->sig].store(it->prev_unwatched);
    }
  }

  void handle(char b, const CancelFunc& cancel) {
    int expected = 0;
    received->compare_exchange_strong(expected, static_cast<unsigned char>(b));
    if (++count == 1 || !again) {
      cancel();
      return;
    }
    // A repeated interrupt: the clean-up that the first one left running stops too, and the
    // run gets a short while to end; a third one ends the process at once.
    if (count > 2) stopNow();
    again();
    stop_at = std::chrono::steady_clock::now() + kRepeatGrace;
  }

  // Starts the thread, unless the notification is already released. A signal that came
  // before is handled here at once, so whoever looks first already sees it.
  void start(const CancelFunc& cancel) {
    std::lock_guard<std::mutex> l(mu);
    if (released || running) return;
    struct pollfd p {};
    p.fd = rfd;
    p.events = POLLIN;
    char b = 0;
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && ::read(rfd, &b, 1) == 1 && b != 0) handle(b, cancel);
    this->cancel = cancel;
    if (::pthread_create(&thread, nullptr, &sigWatcher::run, this) == 0) {
      running = true;
      markWatched();
    } else {
      // No thread to be had: the signals get their earlier handling back (the default ends
      // the process), rather than arriving where nobody reads them.
      restore();
    }
  }

  // The signals this notification still handles are watched from now on.
  void markWatched() {
    std::lock_guard<std::mutex> l(g_sig_mu);
    if (restored) return;
    for (const auto& in : installed) {
      if (g_sig_pipes[in.sig].load() == wfd + 1) g_sig_unwatched[in.sig].store(false);
    }
  }

  static void* run(void* self) {
    auto* w = static_cast<sigWatcher*>(self);
    for (;;) {
      if (w->stop_at) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*w->stop_at - std::chrono::steady_clock::now());
        struct pollfd p {};
        p.fd = w->rfd;
        p.events = POLLIN;
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count()) + 1) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) stopNow();
      }
      char c = 0;
      ssize_t n = ::read(w->rfd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == 0) return nullptr;
      w->handle(c, w->cancel);
    }
  }

  // Ends the thread if it runs; no start after this.
  void stop() {
    bool was_running;
    {
      std::lock_guard<std::mutex> l(mu);
      released = true;
      was_running = std::exchange(running, false);
    }
    if (!was_running) return;
    char q = 0;
    ssize_t r = ::write(wfd, &q, 1);
    (void)r;
    ::pthread_join(thread, nullptr);
  }
};

// lazy: the watcher starts only when the context is first observed (see
// WithCancelOnFirstUse); the handler is installed at once either way, and a signal that
// arrives before the start waits in the pipe.
Notification notifySignals(const Context& parent, std::initializer_list<int> signals, bool lazy,
                           CancelFunc again = nullptr) {
  auto received = std::make_shared<std::atomic<int>>(0);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    auto [c, cancel] = WithCancel(parent);
    return {c, cancel, received, nullptr};
  }
  auto watcher = std::make_shared<sigWatcher>();
  watcher->rfd = fds[0];
  watcher->wfd = fds[1];
  watcher->received = received;
  watcher->again = std::move(again);
  Context c;
  CancelFunc cancel;
  if (lazy) {
    std::tie(c, cancel) =
        WithCancelOnFirstUse(parent, [watcher](CancelFunc weak_cancel) { watcher->start(weak_cancel); });
  } else {
    std::tie(c, cancel) = WithCancel(parent);
  }
  std::unique_lock<std::mutex> lock(g_sig_mu);
  if (lazy) g_unwatched_count.store(0);
  for (int sig : signals) {
    if (sig <= 0 || sig >= NSIG) continue;
    // A signal ignored here was ignored by whoever started the process (nohup ignores the
    // hang-up, a shell's background job the interrupt): it stays ignored, for this process and
    // for the programs it starts.
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN)) {
      continue;
    }
    sigInstalled in{sig, {}, g_sig_pipes[sig].exchange(fds[1] + 1), g_sig_unwatched[sig].exchange(lazy)};
    struct sigaction sa {};
    sa.sa_handler = OnNotifiedSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, &in.old);
    watcher->installed.push_back(in);
  }
  lock.unlock();
  if (!lazy) watcher->start(cancel);

  // A signal counts once handled, or while its byte waits in the pipe for a watcher.
  std::function<bool()> arrived = [watcher]() {
    if (watcher->received->load() != 0) return true;
    std::lock_guard<std::mutex> l(watcher->mu);
    if (watcher->released) return false;  // the pipe is closed, or about to be
    struct pollfd p {};
    p.fd = watcher->rfd;
    p.events = POLLIN;
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  };
  auto released = std::make_shared<bool>(false);
  CancelFunc release = [=, cancel = cancel]() {
    if (*released) return;
    *released = true;
    watcher->restore();
    watcher->stop();
    ::close(watcher->rfd);
    ::close(watcher->wfd);
    cancel();
  };
  return {c, release, received, arrived};
}

struct interruptArrivedKey {
  using type = std::function<bool()>;
};

}  // namespace

Notification NotifySignals(const Context& parent, std::initializer_list<int> signals) {
  return notifySignals(parent, signals, false);
}

// The run-wide interrupt: an interrupt, and the termination and hang-up that CI
// cancellation, container stops and a closed terminal send, so that the run's clean-up runs
// for them too. Most runs never wait on anything, so its watcher thread starts only when
// something looks at the context. Its clean-up scope ends with a second signal and with the
// release.
std::pair<Context, CancelFunc> NotifyInterrupt(const Context& parent) {
  auto [scope, end_scope] = WithCancel(parent);
  Notification n = notifySignals(parent, {SIGINT, SIGTERM, SIGHUP}, true, end_scope);
  Context run = WithCleanupScope(n.ctx, scope);
  if (n.arrived) run = WithValue<interruptArrivedKey>(run, n.arrived);
  return {run, [release = n.release, end_scope = end_scope] {
            release();
            end_scope();
          }};
}

bool InterruptArrived(const Context& c) {
  const auto* arrived = c.Value<interruptArrivedKey>();
  return arrived && *arrived && (*arrived)();
}

}  // namespace vantor::ctx
