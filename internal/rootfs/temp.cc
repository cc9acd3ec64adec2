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
#include <map>
#include <memory>
#include <string>

#include "internal/hashx/random.h"
#include "internal/iox/file.h"
#include "internal/rootfs/internal.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {

namespace {

constexpr const char* kTempPrefix = ".vantor-tmp-";
// An unlocked temporary file nobody has modified for this long belongs to a writer that is
// gone.
constexpr time_t kStaleTempSeconds = 3600;

// What the name of a temporary file of this package tells.
struct tempName {
  // The pid of its writer: 0 for the older form without one (32 hex digits only), -1 for a
  // name that is no temporary name of this package.
  pid_t writer = -1;
  // For a file of a batch ("<lock>.<serial in hex>"), the length of its lock's name; 0 for a
  // temporary that holds its own lock (a batch's lock file among them).
  size_t lock = 0;
};

tempName parseTempName(std::string_view base) {
  tempName out;
  if (!textx::HasPrefix(base, kTempPrefix)) return out;
  auto hex = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  std::string_view rest = base.substr(std::string_view(kTempPrefix).size());
  const size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view serial = rest.substr(dot + 1);
    if (serial.empty() || serial.size() > 16 || !hex(serial)) return out;
    rest = rest.substr(0, dot);
  }
  if (rest.size() == 32 && hex(rest)) {
    if (dot == std::string_view::npos) out.writer = 0;  // a batch's files always carry a pid
    return out;
  }
  const size_t dash = rest.find('-');
  const std::string_view random = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
  if (dash == 0 || dash > 9 || random.size() != 32 || !hex(random)) return out;
  pid_t pid = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return out;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return out;
  out.writer = pid;
  if (dot != std::string_view::npos) out.lock = std::string_view(kTempPrefix).size() + dot;
  return out;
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

// Whether the entry name of dir_fd is still the file seen.
bool stillThere(int dir_fd, const char* name, const struct stat& seen) {
  struct stat again {};
  return ::fstatat(dir_fd, name, &again, AT_SYMLINK_NOFOLLOW) == 0 && again.st_dev == seen.st_dev &&
         again.st_ino == seen.st_ino;
}

// What the probe of a lock file found: a live writer holds it, or nobody does. In the
// latter case held is the probe's own open, which holds the lock from then on, unless the
// lock file is gone.
struct lockProbe {
  bool live = true;
  iox::UniqueFd held;
};

// Probes the lock file name of dir_fd, which lstat saw as seen. Taken by the probe, the lock
// is kept only while the name still leads to the file. What cannot be opened counts as held:
// the sweep keeps what it cannot judge.
lockProbe probeLock(int dir_fd, const char* name, const struct stat& seen) {
  lockProbe out;
  out.held = openForProbe(dir_fd, name, seen);
  if (!out.held.valid()) return out;
  // Held by a live writer. A filesystem without locks refuses otherwise: the pid and age of
  // the temporary then decide alone.
  if (flockNow(out.held.get()) == EWOULDBLOCK || !stillThere(dir_fd, name, seen)) {
    out.held.Close();
    return out;
  }
  out.live = false;
  return out;
}

// The locks of batches that a sweep took while it removes their files; a few are held at once.
constexpr size_t kHeldProbes = 8;

// Removes the temporary files of this package in the directory dir_fd that their writers
// left when killed. Every writer holds a lock from the creation of its temporary until the
// temporary is renamed or removed: the temporary's own, or for the files of a batch the lock
// of the file their name begins with ("<lock>.<serial>"), linked into every directory the
// batch writes into. The kernel drops a lock with its writer, whatever pid namespace it runs
// in: a temporary whose lock is held is kept. One no writer holds is removed when its writer
// process (the pid in the name) is gone or nobody has modified it for an hour (the older form
// without a pid). The probe takes the lock itself, without waiting, through an open of its
// own, and removes a file only while it holds the lock: a writer still between the creation
// of its lock file and its lock finds its lock refused or its name gone, and takes another.
// A batch's file whose lock file is gone has no writer either: a batch links its lock into a
// directory before its first file there and removes it after its last. Best effort:
// whatever cannot be listed, opened or removed stays.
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
  // The batches' locks probed so far, by name: one probe serves all of a batch's files.
  std::map<std::string, lockProbe, std::less<>> locks;
  while (struct dirent* ent = ::readdir(dir)) {
    const tempName name = parseTempName(ent->d_name);
    if (name.writer < 0 || name.writer == self) continue;
    struct stat st {};
    if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool gone = name.writer > 0 && ::kill(name.writer, 0) != 0 && errno == ESRCH;
    if (!gone && now - st.st_mtim.tv_sec <= kStaleTempSeconds) continue;
    if (name.lock == 0) {
      // The lock of a batch whose files this sweep removes is held by the sweep already.
      auto taken = locks.find(std::string_view(ent->d_name));
      if (taken != locks.end() && !taken->second.live && taken->second.held.valid()) {
        if (stillThere(dir_fd, ent->d_name, st)) (void)::unlinkat(dir_fd, ent->d_name, 0);
        continue;
      }
      lockProbe probe = probeLock(dir_fd, ent->d_name, st);
      if (!probe.live) (void)::unlinkat(dir_fd, ent->d_name, 0);
      continue;
    }
    const std::string_view lock_name(ent->d_name, name.lock);
    lockProbe once;
    lockProbe* lock = nullptr;
    if (auto it = locks.find(lock_name); it != locks.end()) {
      lock = &it->second;
    } else {
      const std::string lock_file(lock_name);
      struct stat ls {};
      if (::fstatat(dir_fd, lock_file.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0) {
        once.live = errno != ENOENT;  // gone with its writer; anything else is not judged
      } else if (S_ISREG(ls.st_mode)) {
        once = probeLock(dir_fd, lock_file.c_str(), ls);
      }
      lock = &once;
      if (once.live || !once.held.valid() || locks.size() < kHeldProbes) {
        lock = &locks.emplace(lock_file, std::move(once)).first->second;
      }
    }
    if (lock->live) continue;
    if (stillThere(dir_fd, ent->d_name, st)) (void)::unlinkat(dir_fd, ent->d_name, 0);
  }
}

}  // namespace

errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, const TempNamer& next, TempLock lock,
                                       std::string_view what, std::string* name) {
  bool taken = false;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    if (auto err = next(taken, name)) return err;
    int fd;
    do {
      fd = ::openat(dir_fd, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempFileMode);
    } while (fd < 0 && errno == EINTR);
    taken = fd < 0;
    if (fd < 0) {
      if (errno != EEXIST) return errs::Errorf("%s: %w", what, errs::NewPathError("open", joinName(dir, *name), errno));
      continue;
    }
    iox::UniqueFd file(fd);
    if (lock == TempLock::kNamed) return file;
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

errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, TempNames& names, std::string_view what,
                                       std::string* name) {
  auto next = [&names](bool taken, std::string* out) -> errs::Error {
    if (taken) names.prefix.clear();
    if (names.prefix.empty()) {
      auto random = hashx::RandomHex(8);
      if (!random) return errs::Errorf("generate temporary name: %w", random.error());
      names.prefix = kTempPrefix + std::to_string(::getpid()) + "-" + *random;
    }
    char counter[17];
    std::snprintf(counter, sizeof counter, "%016llx", static_cast<unsigned long long>(names.counter++));
    *out = names.prefix + counter;
    return {};
  };
  return createTemp(dir_fd, dir, next, TempLock::kOwn, what, name);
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
