#include "internal/runctx/context.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "internal/iox/file.h"
#include "internal/iox/wait.h"

#include "internal/rootfs/files.h"

namespace vantor::runctx {
namespace {

class systemFilesystem : public Filesystem {
 public:
  errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode,
                              mode_t dir_mode) override {
    return rootfs::AtomicWriteFile(path, data, file_mode, dir_mode);
  }
  errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode,
                                  mode_t dir_mode) override {
    return rootfs::CreateExclusiveFile(path, data, file_mode, dir_mode);
  }
  errs::Result<std::string> ReadFile(const std::string& path) override { return rootfs::ReadFile(path); }
};

// This process's standard input, read as it comes. A read that would wait also waits for the
// run's end (an interrupt, a termination), so a run blocked on an input that stays open still
// ends through its clean-up.
class processStdin : public rootfs::Reader {
 public:
  explicit processStdin(ctx::Context c) : c_(std::move(c)) {}

  errs::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      if (c_.Done()) return c_.Err();
      if (auto err = iox::WaitReady(c_, STDIN_FILENO, POLLIN)) return err;
      if (c_.Done()) return c_.Err();
      ssize_t got = ::read(STDIN_FILENO, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR && errno != EAGAIN) return errs::NewPathError("read", "/dev/stdin", errno);
    }
  }

 private:
  ctx::Context c_;
};

}  // namespace

std::shared_ptr<Filesystem> SystemFilesystem() {
  static std::shared_ptr<Filesystem> fs = std::make_shared<systemFilesystem>();
  return fs;
}

ctx::Context ContextWithIO(const ctx::Context& c, iox::WriterPtr out, iox::WriterPtr err) {
  if (!out) out = iox::Discard();
  if (!err) err = iox::Discard();
  return ctx::WithValue<ioContextKey>(c, commandIO{std::move(out), std::move(err)});
}

iox::WriterPtr Stdout(const ctx::Context& c) {
  if (auto* io = c.Value<ioContextKey>()) return io->stdout_writer;
  return std::make_shared<iox::StoppableFdWriter>(STDOUT_FILENO, c);
}

iox::WriterPtr Stderr(const ctx::Context& c) {
  if (auto* io = c.Value<ioContextKey>()) return io->stderr_writer;
  return std::make_shared<iox::StoppableFdWriter>(STDERR_FILENO, c);
}

ctx::Context ContextWithStdin(const ctx::Context& c, std::shared_ptr<rootfs::Reader> in) {
  return ctx::WithValue<stdinContextKey>(c, std::move(in));
}

std::shared_ptr<rootfs::Reader> Stdin(const ctx::Context& c) {
  if (auto* in = c.Value<stdinContextKey>(); in && *in) return *in;
  return std::make_shared<processStdin>(c);
}

errs::Result<std::string> ReadStdin(const ctx::Context& c, int64_t max_bytes) {
  return rootfs::ReadAllBounded(*Stdin(c), "/dev/stdin", max_bytes);
}

ctx::Context ContextWithClock(const ctx::Context& c, std::shared_ptr<timex::Clock> clock) {
  return ctx::WithValue<clockContextKey>(c, std::move(clock));
}

timex::Time Now(const ctx::Context& c) {
  if (auto* clock = c.Value<clockContextKey>(); clock && *clock) return (*clock)->Now();
  return timex::Time::Now();
}

errs::Error Sleep(const ctx::Context& c, ctx::Duration d) {
  if (c.Done()) return c.Err();
  if (auto* clock = c.Value<clockContextKey>(); clock && *clock && (*clock)->SkipAhead(d)) return {};
  return c.Sleep(d);
}

ctx::Context ContextWithFilesystem(const ctx::Context& c, std::shared_ptr<Filesystem> fs) {
  return ctx::WithValue<filesystemContextKey>(c, std::move(fs));
}

namespace {

errs::Error noteWrite(const ctx::Context& c, std::string_view what, const std::string& path) {
  return Stderr(c)->Write("[DRY RUN] Would " + std::string(what) + " " + path + "\n");
}

// The filesystem of a dry run: every write becomes a note of what it would write.
class dryRunFilesystem : public Filesystem {
 public:
  dryRunFilesystem(ctx::Context c, std::shared_ptr<Filesystem> base) : c_(std::move(c)), base_(std::move(base)) {}
  errs::Error AtomicWriteFile(const std::string& path, std::string_view, mode_t, mode_t) override {
    return NoteDryRunWrite(c_, path);
  }
  errs::Error CreateExclusiveFile(const std::string& path, std::string_view, mode_t, mode_t) override {
    // Its check refuses every entry at path, so what passes it is a file to be created.
    if (auto err = rootfs::CheckCreateExclusiveFile(path)) return err;
    return noteWrite(c_, "create", path);
  }
  errs::Result<std::string> ReadFile(const std::string& path) override { return base_->ReadFile(path); }

 private:
  ctx::Context c_;
  std::shared_ptr<Filesystem> base_;
};

bool entryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::shared_ptr<Filesystem> WritingFilesystemFrom(const ctx::Context& c) {
  if (auto* fs = c.Value<filesystemContextKey>(); fs && *fs) return *fs;
  return SystemFilesystem();
}

std::shared_ptr<Filesystem> FilesystemFrom(const ctx::Context& c) {
  std::shared_ptr<Filesystem> fs = WritingFilesystemFrom(c);
  if (IsDryRun(c)) return std::make_shared<dryRunFilesystem>(c, std::move(fs));
  return fs;
}

ctx::Context ContextWithDryRun(const ctx::Context& c) { return ctx::WithValue<dryRunKey>(c, true); }

bool IsDryRun(const ctx::Context& c) {
  auto* v = c.Value<dryRunKey>();
  return v && *v;
}

errs::Error NoteDryRunWrite(const ctx::Context& c, const std::string& path) {
  // What the write would refuse, the dry run refuses too.
  if (auto err = rootfs::CheckAtomicWriteFile(path)) return err;
  return noteWrite(c, entryExists(path) ? "replace" : "create", path);
}

errs::Error NoteDryRunRemove(const ctx::Context& c, const std::string& path) {
  if (!entryExists(path)) return {};
  return noteWrite(c, "remove", path);
}

}  // namespace vantor::runctx
