// Exclusive file locks below a root (FileLock): Root::TryLock, Root::OpenLocked and the note a
// holder keeps in its lock file.
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/ctx/context.h"
#include "internal/iox/file.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"
#include "internal/timex/time.h"

namespace vantor::rootfs {

namespace {

// Takes the exclusive flock of an open file without waiting; a lock that another open holds
// fails with ErrLocked.
errs::Error lockNow(int fd, const std::string& clean) {
  const int refused = flockNow(fd);
  if (refused == 0) return {};
  if (refused == EWOULDBLOCK) return errs::Errorf("%w: %s", ErrLocked, clean);
  return errs::Errorf("lock rooted file %q: %w", clean, errs::NewPathError("flock", clean, refused));
}

}  // namespace

errs::Result<FileLock> Root::TryLock(std::string_view name, mode_t mode) const {
  auto target = prepareDestination(*this, fd_, name, mode);
  if (!target) return target.error();
  const std::string& clean = target->clean;
  struct stat st {};
  auto opened = openRegular(fd_, clean, O_RDWR | O_CREAT, mode, "lock file", &st);
  if (!opened) return opened.error();
  iox::UniqueFd file = std::move(opened).value();
  // Only a file whose mode differs is changed: another user's lock file with the right mode
  // can still be locked.
  if ((st.st_mode & kPermBits) != mode && ::fchmod(file.get(), mode) != 0) {
    return errs::Errorf("set rooted lock file mode %q: %w", clean, errs::NewPathError("chmod", clean, errno));
  }
  if (auto err = lockNow(file.get(), clean)) return err;
  return FileLock(std::move(file), clean);
}

errs::Error FileLock::Unlock() {
  if (int e = fd_.Close()) return errs::NewPathError("close", name_, e);
  return {};
}

errs::Result<FileLock> Root::OpenLocked(std::string_view name, mode_t mode, bool create) const {
  auto target = prepareDestination(*this, fd_, name, mode);
  if (!target) return target.error();
  const std::string& clean = target->clean;
  const std::string& base = target->base;
  int pfd = openParent(fd_, clean);
  if (pfd < 0)
    return errs::Errorf("open rooted lock file %q: %w", clean, errs::NewPathError("open", target->dir, -pfd));
  iox::UniqueFd parent(pfd);
  int flags = create ? (O_RDWR | O_CREAT | O_EXCL) : (O_RDWR | O_NONBLOCK);
  int fd = OpenBeneath(parent.get(), base, flags, mode);
  if (fd < 0) return errs::Errorf("open rooted lock file %q: %w", clean, errs::NewPathError("open", clean, -fd));
  iox::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return errs::Errorf("inspect rooted lock file %q: %w", clean, errs::NewPathError("stat", clean, errno));
  }
  if (!S_ISREG(st.st_mode)) return errs::Errorf("rooted lock file %q is not a regular file", clean);
  clearNonBlock(file.get());
  if (create && ::fchmod(file.get(), mode) != 0) {
    int e = errno;
    ::unlinkat(parent.get(), base.c_str(), 0);
    return errs::Errorf("set rooted lock file mode %q: %w", clean, errs::NewPathError("chmod", clean, e));
  }
  if (auto err = lockNow(file.get(), clean)) return err;
  // Held now; the name must still lead to this very file (its previous holder may have
  // removed it, and someone else may have created a new one meanwhile).
  struct stat now {};
  if (::fstatat(parent.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return errs::Errorf("%w: %s", ErrLockReplaced, clean);
  }
  return FileLock(std::move(file), clean);
}

errs::Result<std::string> FileLock::Read() const {
  if (!fd_.valid()) return ErrRootClosed;
  std::string out;
  char buf[4096];
  for (off_t off = 0;;) {
    ssize_t n = ::pread(fd_.get(), buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::NewPathError("read", name_, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    off += n;
  }
  return out;
}

errs::Error FileLock::Replace(std::string_view data) const {
  if (!fd_.valid()) return ErrRootClosed;
  if (int e = truncateTo(fd_.get(), 0)) return errs::NewPathError("truncate", name_, e);
  if (int e = pwriteAll(fd_.get(), data, 0)) return errs::NewPathError("write", name_, e);
  if (::fsync(fd_.get()) != 0) return errs::NewPathError("sync", name_, errno);
  return {};
}

// ---- path-level helpers ----

errs::Result<FileLock> TryLockFile(const std::string& path, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  return root->TryLock(pathx::Base(path), file_mode);
}

TransientLock::TransientLock(Root root, FileLock lock) : root_(std::move(root)), lock_(std::move(lock)) {}

TransientLock& TransientLock::operator=(TransientLock&& other) noexcept {
  if (this != &other) {
    (void)Release();
    root_ = std::move(other.root_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

errs::Error TransientLock::Release() {
  if (!lock_.Held()) return {};
  // Removed while still held: a waiter that opened this file sees, once it holds the lock,
  // that the name no longer leads to it, and starts again.
  errs::Error removed = root_.Remove(lock_.Name());
  errs::Error unlocked = lock_.Unlock();
  (void)root_.Close();
  return removed ? removed : unlocked;
}

namespace {

// One try: a new lock file, else the existing one.
errs::Result<FileLock> openLockedOnce(const Root& root, const std::string& name, mode_t mode) {
  auto created = root.OpenLocked(name, mode, /*create=*/true);
  if (created.ok() || !errs::Is(created.error(), errs::ErrExist)) return created;
  return root.OpenLocked(name, mode, /*create=*/false);
}

// Another holds the lock, or the file changed hands between the open and the lock.
bool contended(const errs::Error& err) {
  return errs::Is(err, ErrLocked) || errs::Is(err, ErrLockReplaced) || errs::Is(err, errs::ErrNotExist);
}

}  // namespace

errs::Result<TransientLock> LockTransient(const ctx::Context& c, const std::string& path, mode_t file_mode,
                                          mode_t dir_mode, std::chrono::nanoseconds wait) {
  // A holder keeps the lock for milliseconds to seconds: the pause between two tries starts
  // short and grows to a bound, so a waiter neither spins nor lags far behind.
  constexpr std::chrono::nanoseconds kFirstPause = std::chrono::milliseconds(2);
  constexpr std::chrono::nanoseconds kLongestPause = std::chrono::milliseconds(50);
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  const std::string name = pathx::Base(path);
  const ctx::TimePoint give_up =
      timex::SaturatingAdd(ctx::SteadyClock::now(), std::max(wait, std::chrono::nanoseconds(0)));
  std::chrono::nanoseconds pause = kFirstPause;
  for (;;) {
    auto lock = openLockedOnce(*root, name, file_mode);
    if (lock.ok()) return TransientLock(std::move(root).value(), std::move(lock).value());
    if (!contended(lock.error())) return lock.error();
    const ctx::TimePoint now = ctx::SteadyClock::now();
    if (now >= give_up) {
      if (errs::Is(lock.error(), ErrLocked)) return lock.error();
      return errs::Errorf("%w: %s", ErrLocked, name);
    }
    if (auto err = c.Sleep(std::min<std::chrono::nanoseconds>(pause, give_up - now))) return err;
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace vantor::rootfs
