#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/corvane/mode.h"
#include "internal/errkind/exit_code.h"

namespace {

// A parent may start the program with 0, 1 or 2 closed. The descriptors the run opens would
// then take those numbers, and what it reads or writes as its standard streams would be a pipe
// or a file of its own (the signal pipe among them). Each closed one gets /dev/null before
// anything else is opened: a closed input reads as empty, a closed output takes what is written
// and keeps none of it. Without /dev/null the run cannot be made safe and ends at once.
void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open by now, so the lowest free one is fd.
    const int got = ::open("/dev/null", O_RDWR);
    if (got == fd) continue;
    if (got > fd) {
      ::dup2(got, fd);
      ::close(got);
      continue;
    }
    static constexpr char kText[] = "Error: cannot open /dev/null for a closed standard descriptor\n";
    ssize_t r = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)r;
    ::_exit(vantor::errkind::kExitFailure);
  }
}

void onFileSizeLimit(int) {}

// A write past the file-size limit (ulimit -f) must fail as a write, with EFBIG, so that its
// failure is reported and an atomic write removes its temporary file, instead of the signal
// ending the process. Caught rather than ignored: a program started later gets the default
// action back when it is executed, as an ignored signal would stay ignored in it.
void catchFileSizeLimit() {
  struct sigaction sa {};
  sa.sa_handler = onFileSizeLimit;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  catchFileSizeLimit();
  // Failures are values; an exception that still escapes is a fault of ours. It must end the
  // run with a message and a failure code, never with an abort and a core dump.
  try {
    vantor::corvane::DisableUpstreamPhoneHome();
    std::vector<std::string> args(argv + 1, argv + argc);
    const int code = vantor::cmd::Run(args, vantor::cmd::versionInfo());
    // The run is over and what it wrote is written and, where it promised, flushed to disk.
    // What exit() would add is the clean-up of the libraries loaded for the network (the TLS
    // libraries free their tables one by one), about 2 ms that the end of the process does
    // at once; stdio's buffers are the one thing to write first.
    std::fflush(nullptr);
    std::_Exit(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("Error: internal error\n", stderr);
  }
  return vantor::errkind::kExitFailure;
}
