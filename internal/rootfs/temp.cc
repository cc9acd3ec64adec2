// Temporary names of the write disciplines and the sweep of the temporaries that killed
// writers left behind.
#include "internal/rootfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
// A temporary file nobody has modified for this long belongs to a writer that is gone.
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

// Removes the temporary files of this package in the directory dir_fd that their writers
// left when killed: those whose writer process (the pid in the name) is gone, and those
// nobody has modified for an hour (the older form without a pid, a writer in another pid
// namespace). A temporary file still being written is modified as its bytes arrive. Best
// effort: whatever cannot be listed or removed stays.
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
    if (gone || now - st.st_mtim.tv_sec > kStaleTempSeconds) (void)::unlinkat(dir_fd, ent->d_name, 0);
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
      fd = ::openat(dir_fd, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return iox::UniqueFd(fd);
    if (errno != EEXIST) return errs::Errorf("%s: %w", what, errs::NewPathError("open", joinName(dir, *name), errno));
    names.prefix.clear();
  }
  return errs::New("allocate unique rooted temporary name");
}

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
