#include "internal/rootfs/resolve.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "internal/iox/file.h"

namespace vantor::rootfs {

namespace {

enum Openat2State : int { kUnknown = 0, kAvailable = 1, kMissing = 2 };

std::atomic<int> openat2_state{kUnknown};
std::atomic<bool> force_walk{false};

#ifdef SYS_openat2
// -1 with errno ENOSYS when the kernel (or a sandbox filter) lacks the call.
int callOpenat2(int dirfd, const std::string& name, int flags, mode_t mode) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a concurrent rename disturbed a confined lookup; the kernel asks for a retry.
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
}
#else
int callOpenat2(int, const std::string&, int, mode_t) {
  errno = ENOSYS;
  return -1;
}
#endif

int openatRetry(int dirfd, const char* name, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// After a failed open of elem, tells a symbolic link (ELOOP) from whatever else went wrong.
int linkAwareErrno(int dirfd, const char* elem, int err) {
  if (err == ELOOP) return err;
  struct stat st {};
  if (::fstatat(dirfd, elem, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return err;
}

// The fallback: one openat per element, each with O_NOFOLLOW, so no element can be a link
// and no element can climb out.
int walkBeneath(int dirfd, std::string_view name, int flags, mode_t mode) {
  if (!name.empty() && name.front() == '/') return -EXDEV;
  std::vector<std::string> elems;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view elem = name.substr(start, end - start);
    if (elem == "..") return -EXDEV;
    if (!elem.empty() && elem != ".") elems.emplace_back(elem);
    start = end + 1;
  }
  if (elems.empty()) elems.emplace_back(".");

  iox::UniqueFd held;
  int cur = dirfd;
  for (size_t i = 0; i + 1 < elems.size(); ++i) {
    int fd = openatRetry(cur, elems[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) return -linkAwareErrno(cur, elems[i].c_str(), errno);
    held = iox::UniqueFd(fd);
    cur = fd;
  }
  const char* last = elems.back().c_str();
  int fd = openatRetry(cur, last, flags | O_NOFOLLOW, mode);
  if (fd < 0) return -linkAwareErrno(cur, last, errno);
  if (flags & O_PATH) {
    // O_PATH | O_NOFOLLOW hands out the link itself instead of failing.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      return -ELOOP;
    }
  }
  return fd;
}

}  // namespace

bool Openat2Supported() {
  int state = openat2_state.load(std::memory_order_relaxed);
  if (state == kUnknown) {
    int fd = callOpenat2(AT_FDCWD, ".", O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) ::close(fd);
    state = (fd < 0 && errno == ENOSYS) ? kMissing : kAvailable;
    openat2_state.store(state, std::memory_order_relaxed);
  }
  return state == kAvailable;
}

void ForceComponentWalkForTesting(bool force) { force_walk.store(force, std::memory_order_relaxed); }

int OpenBeneath(int dirfd, std::string_view name, int flags, mode_t mode) {
  if (name.find('\0') != std::string_view::npos) return -EINVAL;
  if (!force_walk.load(std::memory_order_relaxed) && openat2_state.load(std::memory_order_relaxed) != kMissing) {
    std::string path(name.empty() ? "." : name);
    int fd = callOpenat2(dirfd, path, flags, mode);
    if (fd >= 0) {
      openat2_state.store(kAvailable, std::memory_order_relaxed);
      return fd;
    }
    if (errno != ENOSYS) return -errno;
    openat2_state.store(kMissing, std::memory_order_relaxed);
  }
  return walkBeneath(dirfd, name, flags, mode);
}

}  // namespace vantor::rootfs
