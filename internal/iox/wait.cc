#include "internal/iox/wait.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/iox/file.h"

namespace vantor::iox {

errs::Error WaitReady(const ctx::Context& c, int fd, short events) {
  struct pollfd one {};
  one.fd = fd;
  one.events = events;
  int ready;
  do {
    ready = ::poll(&one, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 0) return {};  // ready, hung up, or not pollable: the caller's call says which
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};  // no wake-up: the call waits itself
  UniqueFd wake_read(fds[0]);
  auto wake_write = std::make_shared<UniqueFd>(fds[1]);
  ctx::Registration ended = c.OnDone([wake_write] {
    char b = 0;
    ssize_t r = ::write(wake_write->get(), &b, 1);
    (void)r;
  });
  struct pollfd both[2] = {one, {}};
  both[1].fd = wake_read.get();
  both[1].events = POLLIN;
  for (;;) {
    ready = ::poll(both, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || both[0].revents != 0) return {};
    if (c.Done()) return c.Err();
  }
}

errs::Error StoppableFdWriter::Write(std::string_view data) {
  const char* name = fd_ == 1 ? "/dev/stdout" : fd_ == 2 ? "/dev/stderr" : "fd";
  if (kind_ < 0) {
    struct stat st {};
    kind_ = ::fstat(fd_, &st) == 0 ? static_cast<int>(st.st_mode & S_IFMT) : 0;
  }
  // A regular file never keeps a write waiting. Anything else (a pipe, a terminal, a socket)
  // is written in pieces it takes whole once poll calls it writable, so no write waits long.
  const bool may_wait = kind_ != S_IFREG;
  while (!data.empty()) {
    size_t piece = data.size();
    if (may_wait) {
      if (auto err = WaitReady(stop_, fd_, POLLOUT)) return errs::Errorf("write %s: %w", name, err);
      piece = std::min<size_t>(piece, PIPE_BUF);
    }
    ssize_t n = ::write(fd_, data.data(), piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::NewPathError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

std::mutex g_fixed_stop_mu;
std::optional<ctx::Context> g_fixed_stop;

// Standard output or error of the process, written with the stop of StopFixedWritersWith
// when one is in force.
class fixedFdWriter : public Writer {
 public:
  explicit fixedFdWriter(int fd) : fd_(fd) {}
  errs::Error Write(std::string_view data) override {
    std::optional<ctx::Context> stop;
    {
      std::lock_guard<std::mutex> lock(g_fixed_stop_mu);
      stop = g_fixed_stop;
    }
    if (stop) return StoppableFdWriter(fd_, std::move(*stop)).Write(data);
    return FdWriter(fd_).Write(data);
  }
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::function<void()> StopFixedWritersWith(ctx::Context stop) {
  std::lock_guard<std::mutex> lock(g_fixed_stop_mu);
  auto previous = std::exchange(g_fixed_stop, std::move(stop));
  return [previous = std::move(previous)] {
    std::lock_guard<std::mutex> lock(g_fixed_stop_mu);
    g_fixed_stop = previous;
  };
}

WriterPtr Stdout() {
  static WriterPtr w = std::make_shared<fixedFdWriter>(1);
  return w;
}

WriterPtr Stderr() {
  static WriterPtr w = std::make_shared<fixedFdWriter>(2);
  return w;
}

}  // namespace vantor::iox
