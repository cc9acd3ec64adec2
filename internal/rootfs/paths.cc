// Names below a root and the walk that checks them: normalizing a name, refusing links on
// every component, opening a regular file confined, flushing a directory, and opening roots.
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "internal/iox/file.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {

const errs::Error ErrUnsafePath = errs::New("path escapes trusted root");
const errs::Error ErrSymlink = errs::New("refusing to follow symlink");
const errs::Error ErrRootClosed = errs::New("trusted root is closed");
const errs::Error ErrNotRegular = errs::New("not a regular file");
const errs::Error ErrTooLarge = errs::New("file too large");
const errs::Error ErrLocked = errs::New("file is locked");
const errs::Error ErrLockReplaced = errs::New("lock file was replaced");

std::string joinName(const std::string& dir, const std::string& base) { return dir == "." ? base : dir + "/" + base; }

std::vector<std::string> splitSlash(const std::string& clean) {
  std::vector<std::string> elems;
  size_t start = 0;
  while (start <= clean.size()) {
    size_t end = clean.find('/', start);
    if (end == std::string::npos) end = clean.size();
    elems.push_back(clean.substr(start, end - start));
    start = end + 1;
  }
  return elems;
}

bool blankOrNul(std::string_view s) { return textx::TrimSpace(s).empty() || s.find('\0') != std::string_view::npos; }

errs::Result<std::string> normalize(std::string_view name) {
  if (blankOrNul(name)) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  if (name.front() == '/' || name.substr(0, 2) == "\\\\") {
    return errs::Errorf("%w: absolute path %q", ErrUnsafePath, name);
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") {
      return errs::Errorf("%w: parent traversal in %q", ErrUnsafePath, name);
    }
    start = end + 1;
  }
  std::string clean = pathx::Clean(name);
  if (clean == ".." || clean.rfind("../", 0) == 0) {
    return errs::Errorf("%w: parent traversal in %q", ErrUnsafePath, name);
  }
  return clean;
}

errs::Result<std::string> normalizeBelow(std::string_view name, std::string_view why) {
  auto clean = normalize(name);
  if (clean && *clean == ".") return errs::Errorf("%w: %s", ErrUnsafePath, why);
  return clean;
}

errs::Error checkFileMode(mode_t mode) {
  if (mode & ~kPermBits) return errs::Errorf("invalid file mode %o", mode);
  return {};
}

errs::Error checkDirMode(mode_t mode) {
  if (mode & ~kPermBits) return errs::Errorf("invalid directory mode %o", mode);
  return {};
}

void clearNonBlock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

errs::Error walkComponents(int root_fd, const std::string& clean, bool allow_missing, bool allow_last_link,
                           struct stat* last, bool* missing) {
  if (root_fd < 0) return ErrRootClosed;
  if (missing) *missing = false;
  if (clean == ".") {
    if (last && ::fstat(root_fd, last) != 0) {
      return errs::Errorf("inspect rooted path %q: %w", clean, errs::NewPathError("lstat", clean, errno));
    }
    return {};
  }
  const std::vector<std::string> elems = splitSlash(clean);
  iox::UniqueFd held;
  int cur = root_fd;
  std::string prefix;
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) prefix.push_back('/');
    prefix += elems[i];
    struct stat st {};
    if (::fstatat(cur, elems[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      if (e == ENOENT && allow_missing) {
        if (missing) *missing = true;
        return {};
      }
      return errs::Errorf("inspect rooted path %q: %w", clean, errs::NewPathError("lstat", prefix, e));
    }
    const bool is_last = i + 1 == elems.size();
    if (S_ISLNK(st.st_mode) && !(is_last && allow_last_link)) return errs::Errorf("%w: %s", ErrSymlink, prefix);
    if (is_last) {
      if (last) *last = st;
      return {};
    }
    int fd = S_ISDIR(st.st_mode) ? ::openat(cur, elems[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                 : (errno = ENOTDIR, -1);
    if (fd < 0) {
      int e = errno;
      if (e == ENOENT && allow_missing) {
        if (missing) *missing = true;
        return {};
      }
      if (e == ELOOP) return errs::Errorf("%w: %s", ErrSymlink, prefix);
      return errs::Errorf("inspect rooted path %q: %w", clean,
                          errs::NewPathError("lstat", prefix + "/" + elems[i + 1], e));
    }
    held = iox::UniqueFd(fd);
    cur = fd;
  }
  return {};
}

errs::Error rejectSymlinks(int root_fd, const std::string& clean, bool allow_missing) {
  return walkComponents(root_fd, clean, allow_missing, /*allow_last_link=*/false);
}

errs::Result<iox::UniqueFd> openForReading(int root_fd, const std::string& clean, std::string_view what,
                                           struct stat* st) {
  int fd = OpenBeneath(root_fd, clean, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // The confined open refused a link or missed an element; the walk names which.
    if (auto err = rejectSymlinks(root_fd, clean, false)) return err;
    return errs::Errorf("open rooted %s %q: %w", what, clean, errs::NewPathError("open", clean, -fd));
  }
  iox::UniqueFd f(fd);
  if (::fstat(fd, st) != 0) {
    return errs::Errorf("inspect rooted %s %q: %w", what, clean, errs::NewPathError("stat", clean, errno));
  }
  return f;
}

int openParent(int root_fd, const std::string& clean) {
  return OpenBeneath(root_fd, pathx::Dir(clean), O_PATH | O_DIRECTORY);
}

namespace {

std::atomic<uint64_t> g_directory_flushes{0};

}  // namespace

errs::Error syncDirFd(int fd, const std::string& shown) {
  g_directory_flushes.fetch_add(1, std::memory_order_relaxed);
  if (::fsync(fd) != 0) return errs::NewPathError("sync", shown, errno);
  return {};
}

errs::Error syncDirectoryAt(int at_fd, std::string_view rel, const std::string& shown) {
  if (at_fd < 0) return ErrRootClosed;
  int fd = OpenBeneath(at_fd, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    g_directory_flushes.fetch_add(1, std::memory_order_relaxed);
    return errs::NewPathError("open", shown, -fd);
  }
  iox::UniqueFd d(fd);
  return syncDirFd(d.get(), shown);
}

errs::Error syncDirectory(int root_fd, const std::string& dir) { return syncDirectoryAt(root_fd, dir, dir); }

errs::Result<iox::UniqueFd> openRegular(int root_fd, const std::string& clean, int flags, mode_t mode,
                                        std::string_view what, struct stat* st, bool* created) {
  constexpr int kExactAttempts = 4;
  for (int attempt = 0;; ++attempt) {
    bool missing = false;
    if (auto err = walkComponents(root_fd, clean, (flags & O_CREAT) != 0, false, st, &missing)) return err;
    if (!missing && !S_ISREG(st->st_mode)) return errs::Errorf("rooted %s %q is not a regular file", what, clean);
    const bool exact = created != nullptr && (flags & O_CREAT) != 0 && attempt < kExactAttempts;
    int open_flags = flags | O_NONBLOCK;
    if (exact) open_flags = missing ? open_flags | O_EXCL : open_flags & ~O_CREAT;
    int fd = OpenBeneath(root_fd, clean, open_flags, mode);
    if (fd < 0) {
      if (exact && -fd == (missing ? EEXIST : ENOENT)) continue;
      if (-fd == ELOOP) return errs::Errorf("%w: %s", ErrSymlink, clean);
      return errs::Errorf("open rooted %s %q: %w", what, clean, errs::NewPathError("open", clean, -fd));
    }
    iox::UniqueFd file(fd);
    if (::fstat(file.get(), st) != 0) {
      return errs::Errorf("inspect rooted %s %q: %w", what, clean, errs::NewPathError("stat", clean, errno));
    }
    if (!S_ISREG(st->st_mode)) return errs::Errorf("rooted %s %q is not a regular file", what, clean);
    clearNonBlock(file.get());
    if (created) *created = exact ? missing : (flags & O_CREAT) != 0;
    return file;
  }
}

errs::Result<destination> checkDestination(std::string_view name, mode_t mode) {
  auto normalized = normalizeBelow(name, "destination must name a file");
  if (!normalized) return normalized.error();
  destination d{*normalized, "", ""};
  if (auto err = checkFileMode(mode)) return err;
  d.dir = pathx::Dir(d.clean);
  d.base = pathx::Base(d.clean);
  return d;
}

errs::Result<destination> prepareDestination(const Root& root, int root_fd, std::string_view name, mode_t mode) {
  auto checked = checkDestination(name, mode);
  if (!checked) return checked.error();
  destination& d = *checked;
  if (auto err = root.MkdirAll(d.dir, kCreatedDirMode)) return err;
  if (auto err = rejectSymlinks(root_fd, d.clean, true)) return err;
  return d;
}

// ---- Root ----

Root::Root(Root&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), swept_(std::move(other.swept_)) {}

Root& Root::operator=(Root&& other) noexcept {
  if (this != &other) {
    (void)Close();  // as in the destructor
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    swept_ = std::move(other.swept_);
  }
  return *this;
}

// Nothing could report a failed close here: a caller that wants to know calls Close first.
Root::~Root() { (void)Close(); }

errs::Error Root::Close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return errs::NewPathError("close", path_, errno);
  return {};
}

errs::Result<FileInfo> Root::Lstat(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (fd_ < 0) return ErrRootClosed;
  struct stat st {};
  // The directory is looked up confined and the last element asked about in it; should that
  // fail, the walk tells which element is missing or a link.
  bool found = false;
  if (*clean != ".") {
    iox::UniqueFd parent(openParent(fd_, *clean));
    found = parent.valid() && ::fstatat(parent.get(), pathx::Base(*clean).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (!found) {
    if (auto err = walkComponents(fd_, *clean, false, /*allow_last_link=*/true, &st)) return err;
  }
  FileInfo info;
  info.name = pathx::Base(*clean);
  info.size = static_cast<int64_t>(st.st_size);
  info.mode = st.st_mode;
  info.mod_time_unix_nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return info;
}

errs::Result<std::string> Root::ResolveInside(std::string_view name) const {
  if (fd_ < 0) return ErrRootClosed;
  auto clean = normalize(name);
  if (!clean) return clean.error();
  // Most names have no link on the way: found below the root with links refused on every
  // component, the last not a link itself, a name is its own resolution.
  if (auto info = Lstat(*clean); info.ok() && !info->IsSymlink()) return *clean;
  // The real path of the directory the handle holds; the path the root was opened by when
  // the system does not tell.
  std::string real_root;
  char buf[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (ssize_t n = ::readlink(self.c_str(), buf, sizeof buf); n > 0 && static_cast<size_t>(n) < sizeof buf) {
    real_root.assign(buf, static_cast<size_t>(n));
  } else {
    std::unique_ptr<char, void (*)(void*)> r(::realpath(path_.c_str(), nullptr), ::free);
    if (!r) return errs::NewPathError("realpath", path_, errno);
    real_root = r.get();
  }
  const std::string full = *clean == "." ? real_root : pathx::Join(real_root, *clean);
  std::unique_ptr<char, void (*)(void*)> target(::realpath(full.c_str(), nullptr), ::free);
  if (!target) return errs::NewPathError("stat", *clean, errno);
  std::string_view t = target.get();
  if (t == real_root) return std::string(".");
  const std::string prefix = real_root == "/" ? "/" : real_root + "/";
  if (!textx::HasPrefix(t, prefix)) return errs::Errorf("%w outside %s: %s", ErrSymlink, path_, *clean);
  return std::string(t.substr(prefix.size()));
}

// ---- opening roots ----

errs::Result<Root> Open(std::string_view dir) {
  if (blankOrNul(dir)) return errs::Errorf("%w: invalid trusted root", ErrUnsafePath);
  std::string abs;
  if (dir.front() == '/') {
    abs = pathx::Clean(dir);
  } else {
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
    if (!cwd) return errs::Errorf("resolve trusted root: %w", errs::NewSyscallError("getwd", errno));
    abs = pathx::Clean(std::string(cwd.get()) + "/" + std::string(dir));
  }
  int fd;
  do {
    fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errs::Errorf("open trusted root %q: %w", dir, errs::NewPathError("open", std::string(dir), errno));
  }
  return Root(std::move(abs), fd);
}

errs::Result<Root> OpenOrCreate(std::string_view dir, mode_t mode) {
  if (blankOrNul(dir)) return errs::Errorf("%w: invalid trusted root", ErrUnsafePath);
  if (auto err = checkDirMode(mode)) return err;
  if (auto err = MkdirAll(std::string(dir), mode)) return errs::Errorf("create trusted root %q: %w", dir, err);
  return Open(dir);
}

errs::Error CheckOpenOrCreate(std::string_view dir) {
  if (blankOrNul(dir)) return errs::Errorf("%w: invalid trusted root", ErrUnsafePath);
  if (auto err = CheckMkdirAll(std::string(dir))) return errs::Errorf("create trusted root %q: %w", dir, err);
  return {};
}

// ---- path-level helpers ----

errs::Result<Root> openParentCreating(const std::string& path, mode_t dir_mode) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  const std::string parent = pathx::Dir(path);
  if (auto err = MkdirAll(parent, dir_mode)) return errs::Errorf("create trusted parent directory %q: %w", parent, err);
  return Open(parent);
}

uint64_t DirectoryFlushesForTesting() { return g_directory_flushes.load(std::memory_order_relaxed); }

}  // namespace vantor::rootfs
