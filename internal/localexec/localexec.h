// Local programs: the one place that starts child processes. A program is started directly,
// never through a shell, with its arguments as a list; its output is passed to the given
// writers while it runs; the child is killed when the context ends first. The tool's own
// secrets (ToolSecretNames) are left out of every child's environment unless the request
// asks to keep them (KeepCredentials), and captured output is held to at most kMaxCapturedOutput bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"

namespace vantor::localexec {

// Every member has a default, so designated initializers may name only what they set.
struct Request {
  // Program name or path. A name without "/" is looked up on this process's PATH.
  std::string Executable{};
  // Arguments after the program name; the child's argv[0] is Executable as given.
  std::vector<std::string> Args{};
  // Working directory; empty means the current one. A relative Executable with a "/" is
  // taken relative to it.
  std::string Dir{};
  // Entries "NAME=value". Absent: this process's environment; present but empty: none at all.
  // Either way the names of ToolSecretNames are removed unless KeepCredentials is set.
  std::optional<std::vector<std::string>> Env{};
  // Standard input of the child: absent means none (/dev/null).
  std::optional<std::string> Stdin{};
  // The child reads this process's own standard input (for interactive programs); Stdin is
  // then ignored.
  bool InheritStdin = false;
  // Writers for the child's output; unset means discarded (/dev/null). A writer that is an
  // open file (Fd() >= 0) is handed to the child as is. The same writer for both streams
  // gives one combined stream in arrival order.
  iox::WriterPtr Stdout{};
  iox::WriterPtr Stderr{};
  // Starts the child in a process group of its own; cancellation then kills the whole group.
  bool NewProcessGroup = false;
  // Starts the child in a new session (and so a process group of its own, killed as a whole
  // on cancellation), without a controlling terminal.
  bool NewSession = false;
  // Called once the child has started, before Run waits for it, with its process id (with
  // NewSession or NewProcessGroup also the id of its process group); Stdin is written only
  // after it has returned. A failure kills the child (its whole group) and is what Run returns.
  std::function<errs::Error(int pid)> OnStart{};
  // The child's environment keeps this tool's own credentials (the team token, service-account
  // and client secrets): only for children whose commands call this tool again, such as a
  // workflow's shell steps. Other children never receive them.
  bool KeepCredentials = false;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs the request to its end. The child receives no descriptor but 0, 1 and 2. Failures,
  // first one wins: a start failure (ExecError, PathError, ArgumentsTooLongError); the
  // failure of OnStart; the context's error when it had ended before the start; an
  // OutputLimitError when a writer refused more output (the child was killed for it); the
  // child's exit status or signal (ExitError) - a child killed because the context ended
  // reports "signal: killed", and c.Err() tells why; the context's error when it ended while
  // the child ran and the child still exited with 0; a failed write of an output writer (the
  // child then reads a closed pipe).
  virtual errs::Error Run(const ctx::Context& c, const Request& req) = 0;
};

// The runner that starts real processes.
std::shared_ptr<Runner> SystemRunner();

// The runner stored in the context, else the system runner.
std::shared_ptr<Runner> RunnerFrom(const ctx::Context& c);
// A context whose RunnerFrom is the given runner (for tests and callers that replace it).
ctx::Context ContextWithRunner(const ctx::Context& parent, std::shared_ptr<Runner> runner);

// A runner that calls a function; handy as a fake in tests.
class FuncRunner : public Runner {
 public:
  using Func = std::function<errs::Error(const ctx::Context&, const Request&)>;
  explicit FuncRunner(Func fn) : fn_(std::move(fn)) {}
  errs::Error Run(const ctx::Context& c, const Request& req) override { return fn_(c, req); }

 private:
  Func fn_;
};

// ---- failures ----

// The child ended with a non-zero status or was killed by a signal: "exit status 3",
// "signal: killed" (with " (core dumped)" when it dumped core).
class ExitError : public errs::ErrorNode {
 public:
  // `status` is the raw wait status.
  explicit ExitError(int status) : status_(status) {}
  std::string Message() const override;
  // The exit code, or -1 when the child was ended by a signal.
  int ExitCode() const;
  // The signal that ended the child, or 0.
  int Signal() const;
  bool Exited() const;
  int WaitStatus() const { return status_; }

 private:
  int status_;
};

// A failure to find the executable: `exec: "gcloud": executable file not found in $PATH`.
// Unwrapping gives ErrNotFound() or ErrDot().
class ExecError : public errs::ErrorNode {
 public:
  ExecError(std::string name, errs::Error err) : Name(std::move(name)), Err(std::move(err)) {}
  std::string Message() const override;
  errs::Error Unwrap() const override { return Err; }

  std::string Name;
  errs::Error Err;
};

// The system refused the start because the arguments and environment were too large (E2BIG):
// one entry longer than a single one may be (its name or position and its size, the
// terminating byte counted), or all of them together over the system's limit (only Total).
// Unwrapping gives the errno.
class ArgumentsTooLongError : public errs::ErrorNode {
 public:
  ArgumentsTooLongError();
  std::string Message() const override;
  // E2BIG, held by the node: what As finds among its causes lives as long as the error does.
  errs::Error Unwrap() const override { return cause_; }

  // The variable whose entry is too long; empty when it is not an environment entry.
  std::string Variable{};
  // The position of the argument that is too long (the first after the program name is 1),
  // or 0 when none is.
  size_t Argument = 0;
  // The size of the entry that is too long, and the most one entry may hold.
  size_t Size = 0;
  size_t Limit = 0;
  // The arguments and environment together, with the terminating bytes and the pointers.
  size_t Total = 0;

 private:
  errs::Error cause_;
};

// The longest single argument or environment entry the system takes, its terminating byte
// counted: 32 pages.
size_t MaxEntryBytes();

// "executable file not found in $PATH"
const errs::Error& ErrNotFound();
// "cannot run executable found relative to current directory": a PATH entry that is not
// absolute ("" or ".") found the program.
const errs::Error& ErrDot();

// The path of the program `file` on this process's PATH (a name with
// "/" is checked as it is), or an ExecError.
errs::Result<std::string> LookPath(const std::string& file);

// The environment variables that hold this tool's own credentials, or the paths of files that
// hold them (a key file, a token file): a child can read such a file as well as a value.
const std::vector<std::string>& ToolSecretNames();

// ---- processes ----

// The start time of a process (clock ticks since the system's boot, from /proc/<pid>/stat):
// with its id, it tells a process from a later one that reuses the id.
errs::Result<uint64_t> ProcessStartTime(int pid);

// Whether a process of the process group `pgid` lives (zombies waiting to be reaped do not
// count). `leader_start`, when not 0, is the start time of the process that led the group:
// a process of that id started at another time means the id was reused, which the system
// does only once the group is empty.
bool ProcessGroupLives(int pgid, uint64_t leader_start);

// The text for a signal number ("killed", "interrupt"), or "signal N".
std::string SignalText(int sig);

// ---- capture ----

// The most output of one child stream that is ever held in memory: 8 MiB.
inline constexpr size_t kMaxCapturedOutput = size_t{8} << 20;

// "output limit exceeded": the cause of every OutputLimitError.
const errs::Error& ErrOutputLimit();

// Output past a capture's limit. A CaptureWriter in Overflow::Stop mode fails a write with
// one without a program ("output exceeds 1024 bytes"); the runner then kills the child and
// reports one naming it: "gcloud printed more than 8388608 bytes of output and was stopped"
// (the program's base name). Unwrapping gives ErrOutputLimit().
class OutputLimitError : public errs::ErrorNode {
 public:
  OutputLimitError(std::string program, size_t limit) : Program(std::move(program)), Limit(limit) {}
  std::string Message() const override;
  errs::Error Unwrap() const override { return ErrOutputLimit(); }

  std::string Program;
  size_t Limit;
};

// Collects output in memory, keeping at most `max_bytes` of it (the first ones), and never
// more than kMaxCapturedOutput. What happens to the bytes past it:
// - Truncate: they are dropped; writes never fail, so the child is never cut off, and
//   Truncated() tells that bytes were dropped.
// - Stop: the write fails with ErrOutputLimit; the runner then kills the child at once and
//   reports an OutputLimitError naming it. For output that is parsed or shown whole, where a
//   cut copy would mislead.
// Safe to share between threads.
class CaptureWriter : public iox::Writer {
 public:
  enum class Overflow { Truncate, Stop };
  explicit CaptureWriter(size_t max_bytes = kMaxCapturedOutput, Overflow overflow = Overflow::Truncate)
      : max_(std::min(max_bytes, kMaxCapturedOutput)), overflow_(overflow) {}
  errs::Error Write(std::string_view data) override;
  std::string str() const;
  bool Truncated() const;
  // Bytes offered, kept or not.
  uint64_t TotalBytes() const;

 private:
  mutable std::mutex mu_;
  size_t max_;
  Overflow overflow_;
  std::string buf_;
  uint64_t total_ = 0;
};

}  // namespace vantor::localexec
