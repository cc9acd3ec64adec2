#include "internal/ctx/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::ctx {

namespace {

std::mutex g_sig_mu;
// Per signal, the write end of the pipe of the notification that handles it now, plus one
// (0: none).
std::atomic<int> g_sig_pipes[NSIG];

extern "C" void OnNotifiedSignal(int sig) {
  int saved = errno;
  int fd = sig > 0 && sig < NSIG ? g_sig_pipes[sig].load() - 1 : -1;
  if (fd >= 0) {
    auto b = static_cast<char>(sig);
    ssize_t r = ::write(fd, &b, 1);
    (void)r;
  }
  errno = saved;
}

struct sigInstalled {
  int sig;
  struct sigaction old;
  int prev_pipe;
};

}  // namespace

Notification NotifySignals(const Context& parent, std::initializer_list<int> signals) {
  auto [c, cancel] = WithCancel(parent);
  auto received = std::make_shared<std::atomic<int>>(0);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {c, cancel, received};
  auto installed = std::make_shared<std::vector<sigInstalled>>();
  std::unique_lock<std::mutex> lock(g_sig_mu);
  for (int sig : signals) {
    if (sig <= 0 || sig >= NSIG) continue;
    sigInstalled in{sig, {}, g_sig_pipes[sig].exchange(fds[1] + 1)};
    struct sigaction sa {};
    sa.sa_handler = OnNotifiedSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, &in.old);
    installed->push_back(in);
  }
  lock.unlock();

  // A byte per signal: its number; 0 ends the watcher.
  int rfd = fds[0], wfd = fds[1];
  auto watcher = std::make_shared<std::thread>([rfd, cancel = cancel, received] {
    for (;;) {
      char b = 0;
      ssize_t n = ::read(rfd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;
      int expected = 0;
      received->compare_exchange_strong(expected, static_cast<unsigned char>(b));
      cancel();
    }
  });
  auto released = std::make_shared<bool>(false);
  CancelFunc release = [=, cancel = cancel]() {
    if (*released) return;
    *released = true;
    {
      std::lock_guard<std::mutex> l(g_sig_mu);
      for (auto it = installed->rbegin(); it != installed->rend(); ++it) {
        ::sigaction(it->sig, &it->old, nullptr);
        g_sig_pipes[it->sig].store(it->prev_pipe);
      }
    }
    char q = 0;
    ssize_t r = ::write(wfd, &q, 1);
    (void)r;
    watcher->join();
    ::close(rfd);
    ::close(wfd);
    cancel();
  };
  return {c, release, received};
}

std::pair<Context, CancelFunc> NotifyInterrupt(const Context& parent) {
  Notification n = NotifySignals(parent, {SIGINT});
  return {n.ctx, n.release};
}

}  // namespace vantor::ctx
