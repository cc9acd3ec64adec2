// Waiting on a descriptor that a context can cut short: the reads of standard input and the
// writes to standard output of a run, which must not outlast the run's interruption.
#pragma once

#include <functional>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"

namespace vantor::iox {

// Waits until fd is ready for events (poll's POLLIN or POLLOUT), has hung up or failed, or c
// has ended. Nothing when fd is ready, also after c ended; c's failure when c ended first. A
// descriptor that is ready costs one poll; only a wait sets up the wake-up of c's end.
errs::Error WaitReady(const ctx::Context& c, int fd, short events);

// Writes to a file descriptor it does not own, as FdWriter does, but a write that would wait
// for the descriptor to take more (a pipe nobody reads) waits only until stop ends; the write
// then fails with "write <name>: " and stop's failure. What the descriptor takes at once is
// written whatever stop says, so a failure can still be reported after an interrupt.
class StoppableFdWriter : public Writer {
 public:
  StoppableFdWriter(int fd, ctx::Context stop) : fd_(fd), stop_(std::move(stop)) {}
  errs::Error Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  ctx::Context stop_;
  int kind_ = -1;  // the descriptor's file type, looked up on the first write
};

// Until the returned function is called, the process's fixed writers (Stdout(), Stderr()) write
// as a StoppableFdWriter with stop does: a write blocked on a full pipe gives up once stop
// ends. The runner hands them its interrupt, so that no road that writes to them (flag usage,
// dry-run previews, default progress) outlasts an interrupted run. Without it they write
// as an FdWriter does.
std::function<void()> StopFixedWritersWith(ctx::Context stop);

}  // namespace vantor::iox
