// Directories below a root: listing, creating, renaming and removing, links never followed.
#include "internal/rootfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "internal/iox/file.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"

namespace vantor::rootfs {

namespace {

mode_t entryType(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

// Removes base below the directory dirfd and, for a directory, everything inside it; links
// are never followed (a link is unlinked as itself). path names the entry in messages.
errs::Error removeAllAt(int dirfd, const std::string& base, const std::string& path) {
  struct stat st {};
  if (::fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return errs::NewPathError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dirfd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errs::NewPathError("open", path, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      int e = errno;
      ::close(fd);
      return errs::NewPathError("open", path, e);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      struct dirent* ent = ::readdir(dir);
      if (!ent) {
        if (errno != 0) return errs::NewPathError("readdirent", path, errno);
        break;
      }
      std::string_view n = ent->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    for (const std::string& n : names) {
      if (auto err = removeAllAt(::dirfd(dir), n, path + "/" + n)) return err;
    }
  }
  if (::unlinkat(dirfd, base.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return errs::NewPathError("remove", path, errno);
  }
  return {};
}

}  // namespace

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }
bool DirEntry::IsDir() const { return type == S_IFDIR; }
bool DirEntry::IsRegular() const { return type == S_IFREG; }
bool DirEntry::IsSymlink() const { return type == S_IFLNK; }

errs::Result<std::vector<DirEntry>> Root::ReadDir(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (fd_ < 0) return ErrRootClosed;
  struct stat st {};
  auto opened = openForReading(fd_, *clean, "directory", &st);
  if (!opened) return opened.error();
  iox::UniqueFd f = std::move(*opened);
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("rooted path %q is not a directory", *clean);
  DIR* dir = ::fdopendir(f.get());
  if (!dir) {
    return errs::Errorf("read rooted directory %q: %w", *clean, errs::NewPathError("readdirent", *clean, errno));
  }
  f.Release();  // owned by dir now
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) {
        return errs::Errorf("read rooted directory %q: %w", *clean, errs::NewPathError("readdirent", *clean, errno));
      }
      break;
    }
    std::string_view entry_name = ent->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    mode_t type = entryType(ent->d_type);
    if (type == 0) {
      struct stat est {};
      if (::fstatat(::dirfd(dir), ent->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while listing
        return errs::Errorf("read rooted directory %q: %w", *clean,
                            errs::NewPathError("lstat", joinName(*clean, ent->d_name), errno));
      }
      type = est.st_mode & S_IFMT;
    }
    entries.push_back(DirEntry{std::string(entry_name), type});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

errs::Error Root::MkdirAll(std::string_view name, mode_t mode) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (auto err = checkDirMode(mode)) return err;
  if (auto err = rejectSymlinks(fd_, *clean, true)) return err;
  if (*clean != ".") {
    iox::UniqueFd held;
    int cur = fd_;
    std::string prefix;
    for (const std::string& elem : splitSlash(*clean)) {
      if (!prefix.empty()) prefix.push_back('/');
      prefix += elem;
      if (::mkdirat(cur, elem.c_str(), mode) != 0 && errno != EEXIST) {
        return errs::Errorf("create rooted directory %q: %w", *clean, errs::NewPathError("mkdir", prefix, errno));
      }
      int fd = OpenBeneath(cur, elem, O_PATH | O_DIRECTORY);
      if (fd == -ELOOP) return errs::Errorf("%w: %s", ErrSymlink, prefix);
      if (fd < 0) {
        return errs::Errorf("create rooted directory %q: %w", *clean, errs::NewPathError("mkdir", prefix, -fd));
      }
      held = iox::UniqueFd(fd);
      cur = fd;
    }
  }
  // A link swapped in meanwhile is still caught.
  return rejectSymlinks(fd_, *clean, false);
}

errs::Error Root::CheckCreateIn(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (fd_ < 0) return ErrRootClosed;
  if (auto err = rejectSymlinks(fd_, *clean, true)) return err;
  // The deepest directory there: it takes the new file, or the first directory made for it.
  std::string deepest = ".";
  if (*clean != ".") {
    for (const std::string& elem : splitSlash(*clean)) {
      const std::string next = deepest == "." ? elem : deepest + "/" + elem;
      struct stat st {};
      if (::fstatat(fd_, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
      if (!S_ISDIR(st.st_mode)) {
        return errs::Errorf("create rooted directory %q: %w", *clean, errs::NewPathError("mkdir", next, ENOTDIR));
      }
      deepest = next;
    }
  }
  if (::faccessat(fd_, deepest.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return errs::Errorf("create rooted temporary file: %w", errs::NewPathError("open", deepest, errno));
  }
  return {};
}

errs::Error Root::Rename(std::string_view old_name, std::string_view new_name) const {
  auto from = normalize(old_name);
  if (!from) return from.error();
  auto to = normalize(new_name);
  if (!to) return to.error();
  if (*from == ".") return errs::Errorf("%w: source must name a file", ErrUnsafePath);
  if (*to == ".") return errs::Errorf("%w: destination must name a file", ErrUnsafePath);
  if (auto err = rejectSymlinks(fd_, *from, false)) return err;
  if (auto err = rejectSymlinks(fd_, *to, true)) return err;
  const std::string from_dir = pathx::Dir(*from), to_dir = pathx::Dir(*to);
  int ofd = openParent(fd_, *from);
  if (ofd < 0) {
    return errs::Errorf("rename rooted path %q to %q: %w", *from, *to, errs::NewPathError("open", from_dir, -ofd));
  }
  iox::UniqueFd old_parent(ofd);
  int nfd = openParent(fd_, *to);
  if (nfd < 0) {
    return errs::Errorf("rename rooted path %q to %q: %w", *from, *to, errs::NewPathError("open", to_dir, -nfd));
  }
  iox::UniqueFd new_parent(nfd);
  if (::renameat(old_parent.get(), pathx::Base(*from).c_str(), new_parent.get(), pathx::Base(*to).c_str()) != 0) {
    return errs::Errorf("rename rooted path %q to %q: %w", *from, *to,
                        errs::Make<errs::LinkError>("rename", *from, *to, errs::Errno(errno)));
  }
  if (auto err = syncDirectory(fd_, to_dir)) return errs::Errorf("sync rooted rename directory: %w", err);
  if (from_dir != to_dir) {
    if (auto err = syncDirectory(fd_, from_dir)) return errs::Errorf("sync rooted rename directory: %w", err);
  }
  return {};
}

errs::Error Root::Remove(std::string_view name) const {
  auto normalized = normalizeBelow(name, "cannot remove trusted root");
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  struct stat st {};
  if (auto err = walkComponents(fd_, clean, false, false, &st)) return err;
  const std::string dir = pathx::Dir(clean);
  int pfd = openParent(fd_, clean);
  if (pfd < 0) return errs::Errorf("remove rooted path %q: %w", clean, errs::NewPathError("open", dir, -pfd));
  iox::UniqueFd parent(pfd);
  if (::unlinkat(parent.get(), pathx::Base(clean).c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
    return errs::Errorf("remove rooted path %q: %w", clean, errs::NewPathError("remove", clean, errno));
  }
  if (auto err = syncDirectory(fd_, dir)) return errs::Errorf("sync rooted remove directory: %w", err);
  return {};
}

errs::Error Root::Mkdir(std::string_view name, mode_t mode) const {
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (clean == ".")
    return errs::Errorf("create rooted directory %q: %w", clean, errs::NewPathError("mkdir", clean, EEXIST));
  if (auto err = checkDirMode(mode)) return err;
  if (auto err = rejectSymlinks(fd_, clean, true)) return err;
  int pfd = openParent(fd_, clean);
  if (pfd < 0) {
    return errs::Errorf("create rooted directory %q: %w", clean, errs::NewPathError("open", pathx::Dir(clean), -pfd));
  }
  iox::UniqueFd parent(pfd);
  const std::string base = pathx::Base(clean);
  if (::mkdirat(parent.get(), base.c_str(), mode) != 0) {
    return errs::Errorf("create rooted directory %q: %w", clean, errs::NewPathError("mkdir", clean, errno));
  }
  int fd = ::openat(parent.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errs::Errorf("create rooted directory %q: %w", clean, errs::NewPathError("open", clean, errno));
  iox::UniqueFd dir(fd);
  // The creation mask may have taken bits away: the mode is set exactly.
  if (::fchmod(dir.get(), mode) != 0) {
    return errs::Errorf("set rooted directory mode %q: %w", clean, errs::NewPathError("chmod", clean, errno));
  }
  return {};
}

errs::Error Root::RemoveAll(std::string_view name) const {
  auto normalized = normalizeBelow(name, "cannot remove trusted root");
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  bool missing = false;
  if (auto err = walkComponents(fd_, clean, /*allow_missing=*/true, /*allow_last_link=*/true, nullptr, &missing)) {
    return err;
  }
  if (missing) return {};
  int pfd = openParent(fd_, clean);
  if (pfd < 0)
    return errs::Errorf("remove rooted tree %q: %w", clean, errs::NewPathError("open", pathx::Dir(clean), -pfd));
  iox::UniqueFd parent(pfd);
  if (auto err = removeAllAt(parent.get(), pathx::Base(clean), clean)) {
    return errs::Errorf("remove rooted tree %q: %w", clean, err);
  }
  return {};
}

namespace {

// The walk of MkdirAll: nothing for a directory already there, a file there refused, else
// the parent walked first (trailing slashes ignored), then make(path, parent, missing) for
// path itself, missing the errno of its failed stat and parent "." or "/" when path has none.
template <typename Make>
errs::Error walkMkdirAll(const std::string& path, const Make& make) {
  if (path.find('\0') != std::string::npos) return errs::NewPathError("mkdir", path, EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errs::NewPathError("mkdir", path, ENOTDIR);
  }
  const int missing = errno;
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  std::string parent = ".";
  if (slash != std::string::npos && slash > 0) {
    parent = path.substr(0, slash);
    if (auto err = walkMkdirAll(parent, make)) return err;
  } else if (slash == 0) {
    parent = "/";
  }
  return make(path, parent, missing);
}

}  // namespace

errs::Error MkdirAll(const std::string& path, mode_t mode) {
  return walkMkdirAll(path, [mode](const std::string& dir, const std::string&, int) -> errs::Error {
    if (::mkdir(dir.c_str(), mode) != 0) {
      int e = errno;
      struct stat st {};
      if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return errs::NewPathError("mkdir", dir, e);
    }
    return {};
  });
}

errs::Error CheckMkdirAll(const std::string& path) {
  return walkMkdirAll(path, [](const std::string& dir, const std::string& parent, int missing) -> errs::Error {
    if (missing != ENOENT && missing != ENOTDIR) return errs::NewPathError("mkdir", dir, missing);
    // A parent that is there must take the new directory; one made on the way does.
    struct stat st {};
    if (::stat(parent.c_str(), &st) == 0 && ::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return errs::NewPathError("mkdir", dir, errno);
    }
    return {};
  });
}

}  // namespace vantor::rootfs
