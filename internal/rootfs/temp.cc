// Temporary names of the write disciplines and the sweep of the temporaries that killed
// writers left behind.
#include "internal/rootfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "internal/hashx/random.h"
#include "internal/iox/file.h"
#include "internal/rootfs/internal.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {

namespace {

constexpr mode_t kTempFileMode = 0600;
constexpr int kTempNameAttempts = 10;
constexpr const char* kTempPrefix = ".vantor-tmp-";
// An unlocked temporary file nobody has modified for this long belongs to a writer that is
// gone.
constexpr time_t kStaleTempSeconds = 3600;

// The pid a temporary name of this package carries: 0 for the older form without one (32
// hex digits only), -1 for a name that is no temporary name of this package.
pid_t tempNameWriter(std::string_view base) {
  if (!textx::HasPrefix(base, kTempPrefix)) return -1;
  base.remove_prefix(std::string_view(kTempPrefix).size());
  auto random_part = [](std::string_view s) {
    return s.size() == 32 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  if (random_part(base)) return 0;
  const size_t dash = base.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || !random_part(base.substr(dash + 1))) return -1;
  pid_t pid = 0;
  for (char c : base.substr(0, dash)) {
    if (c < '0' || c > '9') return -1;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? pid : -1;
}

// Opens the entry name of dir_fd, which lstat saw as the regular file seen, to probe its
// lock: without following a link, without waiting, never creating nor truncating; read-only,
// or write-only for a file whose mode allows no reading. Invalid when it cannot be opened or
// is no longer that file.
iox::UniqueFd openForProbe(int dir_fd, const char* name, const struct stat& seen) {
  constexpr int kProbe = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(dir_fd, name, O_RDONLY | kProbe);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES) {
    do {
      fd = ::openat(dir_fd, name, O_WRONLY | kProbe);
    } while (fd < 0 && errno == EINTR);
  }
  iox::UniqueFd file(fd);
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino) {
    return {};
  }
  return file;
}

// Removes the temporary files of this package in the directory dir_fd that their writers
// left when killed. Every writer holds the lock of its temporary from its creation until the
// temporary is renamed or removed, and the kernel drops that lock with the writer, whatever
// pid namespace it runs in: a locked temporary is kept. An unlocked one is removed when its
// writer process (the pid in the name) is gone or nobody has modified it for an hour (the
// older form without a pid). The probe takes the lock itself, without waiting, through an
// open of its own, and removes the file only while it holds it: a writer still between the
// creation of its temporary and its lock finds its lock refused or its name gone, and takes
// another. Best effort: whatever cannot be listed, opened or removed stays.
void sweepStaleTemps(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  const pid_t self = ::getpid();
  const time_t now = ::time(nullptr);
  while (struct dirent* ent = ::readdir(dir)) {
    const pid_t writer = tempNameWriter(ent->d_name);
    if (writer < 0 || writer == self) continue;
    struct stat st {};
    if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool gone = writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH;
    if (!gone && now - st.st_mtim.tv_sec <= kStaleTempSeconds) continue;
    iox::UniqueFd probe = openForProbe(dir_fd, ent->d_name, st);
    if (!probe.valid()) continue;
    // Held by a live writer. A filesystem without locks refuses otherwise: the rule above
    // then decides alone.
    if (flockNow(probe.get()) == EWOULDBLOCK) continue;
    struct stat again {};
    if (::fstatat(dir_fd, ent->d_name, &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != st.st_dev ||
        again.st_ino != st.st_ino) {
      continue;
    }
    (void)::unlinkat(dir_fd, ent->d_name, 0);
  }
}

}  // namespace

errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, TempNames& names, std::string_view what,
                                       std::string* name) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    if (names.prefix.empty()) {
      auto random = hashx::RandomHex(8);
      if (!random) return errs::Errorf("generate temporary name: %w", random.error());
      names.prefix = kTempPrefix + std::to_string(::getpid()) + "-" + *random;
    }
    char counter[17];
    std::snprintf(counter, sizeof counter, "%016llx", static_cast<unsigned long long>(names.counter++));
    *name = names.prefix + counter;
    int fd;
    do {
      fd = ::openat(dir_fd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno != EEXIST) return errs::Errorf("%s: %w", what, errs::NewPathError("open", joinName(dir, *name), errno));
      names.prefix.clear();
      continue;
    }
    iox::UniqueFd file(fd);
    // Locked at once, and still under its name once locked: else a sweep took the fresh file
    // for a leftover (and removes it), and another name is taken. A filesystem without locks
    // leaves the file unlocked.
    const int refused = flockNow(file.get());
    if (refused == EWOULDBLOCK) continue;
    struct stat mine {};
    struct stat named {};
    if (refused == 0 &&
        (::fstat(file.get(), &mine) != 0 || ::fstatat(dir_fd, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)) {
      continue;
    }
    return file;
  }
  return errs::New("allocate unique rooted temporary name");
}

int flockNow(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

iox::UniqueFd holdLock(int fd) { return iox::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

errs::Result<iox::UniqueFd> Root::createTemp(int dir_fd, const std::string& dir, std::string_view what,
                                             std::string* name) const {
  if (struct stat st{}; ::fstat(dir_fd, &st) == 0) sweepOnce(dir_fd, st.st_dev, st.st_ino);
  TempNames names;
  return rootfs::createTemp(dir_fd, dir, names, what, name);
}

void Root::sweepOnce(int dir_fd, dev_t dev, ino_t ino) const {
  if (swept_.emplace(dev, ino).second) sweepStaleTemps(dir_fd);
}

}  // namespace vantor::rootfs
