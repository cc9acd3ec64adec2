#include "internal/iox/writer.h"

#include <unistd.h>

#include <cerrno>

namespace vantor::iox {

errs::Error FdWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::NewPathError("write", fd_ == 1 ? "/dev/stdout" : fd_ == 2 ? "/dev/stderr" : "fd", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errs::Error StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(data);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.clear();
}

// Stdout() and Stderr() are in wait.cc, beside the wait that their writes may take.
WriterPtr Discard() {
  static WriterPtr w = std::make_shared<DiscardWriter>();
  return w;
}

bool IsTerminal(const Writer& w) {
  int fd = w.Fd();
  return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace vantor::iox
