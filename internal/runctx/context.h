// Services that the runtime places into the context of a run and that command handlers and
// the API client packages read back: output and error writers, standard input, the clock,
// the filesystem and the dry-run mark. Each has a production default, so code works with a
// bare context.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/timex/time.h"

namespace vantor::rootfs {
class Reader;
}

namespace vantor::runctx {

// Replaceable whole-file access of commands.
class Filesystem {
 public:
  virtual ~Filesystem() = default;
  virtual errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode,
                                      mode_t dir_mode) = 0;
  virtual errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode,
                                          mode_t dir_mode) = 0;
  virtual errs::Result<std::string> ReadFile(const std::string& path) = 0;
};

// The production filesystem: forwards to the file layer.
std::shared_ptr<Filesystem> SystemFilesystem();

struct commandIO {
  iox::WriterPtr stdout_writer;
  iox::WriterPtr stderr_writer;
};
struct ioContextKey {
  using type = commandIO;
};
struct stdinContextKey {
  using type = std::shared_ptr<rootfs::Reader>;
};
struct clockContextKey {
  using type = std::shared_ptr<timex::Clock>;
};
struct filesystemContextKey {
  using type = std::shared_ptr<Filesystem>;
};
struct dryRunKey {
  using type = bool;
};

// Stores both writers; an unset writer discards what is written to it.
ctx::Context ContextWithIO(const ctx::Context& c, iox::WriterPtr out, iox::WriterPtr err);
// The stored writers; without them the process's own streams, where a write that waits for a
// reader (a full pipe) is given up once c ends (iox::StoppableFdWriter).
iox::WriterPtr Stdout(const ctx::Context& c);
iox::WriterPtr Stderr(const ctx::Context& c);

// Standard input of commands ("--file -"); without one stored, this process's own.
ctx::Context ContextWithStdin(const ctx::Context& c, std::shared_ptr<rootfs::Reader> in);
std::shared_ptr<rootfs::Reader> Stdin(const ctx::Context& c);
// The context's standard input read to its end when it holds at most max_bytes; a longer one
// fails as a file over that bound does ("read /dev/stdin: file too large (over 64 MiB)") with
// no more than one byte past the bound read. A read failure of the process's own is
// "read /dev/stdin: ...".
errs::Result<std::string> ReadStdin(const ctx::Context& c, int64_t max_bytes);

ctx::Context ContextWithClock(const ctx::Context& c, std::shared_ptr<timex::Clock> clock);
timex::Time Now(const ctx::Context& c);
// Waits d on the context's clock, as the polling loops do: with the wall clock a real wait,
// cut short when the context ends first (its failure is returned); with a clock that tests
// control (timex::FixedClock) the clock moves on by d at once, so a test runs a whole
// schedule of waits instantly while Now sees the time pass. An ended context fails at once.
errs::Error Sleep(const ctx::Context& c, ctx::Duration d);

ctx::Context ContextWithFilesystem(const ctx::Context& c, std::shared_ptr<Filesystem> fs);
// The filesystem of the run. Under the dry-run mark its writes change nothing: each says on
// the error stream what it would write (NoteDryRunWrite) and succeeds; its reads are the
// stored filesystem's.
std::shared_ptr<Filesystem> FilesystemFrom(const ctx::Context& c);
// The stored filesystem, which writes under the dry-run mark too: for the files that a dry run
// keeps on purpose (a plan that only describes changes, a download asked for, the run's own
// report), and for nothing else.
std::shared_ptr<Filesystem> WritingFilesystemFrom(const ctx::Context& c);

ctx::Context ContextWithDryRun(const ctx::Context& c);
bool IsDryRun(const ctx::Context& c);

// What a writer of files does in place of each change under the dry-run mark: the checks of
// the write itself (rootfs::CheckAtomicWriteFile: a directory where the file goes, a file
// where a directory goes, a parent that takes no new file), whose failure is returned as the
// write's would be, then one line on the error stream, "[DRY RUN] Would create <path>" or
// "[DRY RUN] Would replace <path>" by whether path names an entry now, and "[DRY RUN] Would remove <path>" for an entry that exists (one
// that does not is no change and gives no line).
errs::Error NoteDryRunWrite(const ctx::Context& c, const std::string& path);
errs::Error NoteDryRunRemove(const ctx::Context& c, const std::string& path);

}  // namespace vantor::runctx
