#include "internal/rootfs/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "internal/hashx/random.h"
#include "internal/iox/file.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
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

namespace {

constexpr mode_t kPermBits = 0777;
constexpr mode_t kCreatedDirMode = 0755;
constexpr mode_t kTempFileMode = 0600;
constexpr int kTempNameAttempts = 10;
constexpr const char* kTempPrefix = ".vantor-tmp-";
// A temporary file nobody has modified for this long belongs to a writer that is gone.
constexpr time_t kStaleTempSeconds = 3600;
// How much an atomic file receives between two starts of its write-out.
constexpr int64_t kWritebackStep = int64_t{1} << 20;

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

// A name below a root, made safe: relative, no "..", cleaned ("." is the root itself).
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

errs::Error checkFileMode(mode_t mode) {
  if (mode & ~kPermBits) return errs::Errorf("invalid file mode %o", mode);
  return {};
}

errs::Error checkDirMode(mode_t mode) {
  if (mode & ~kPermBits) return errs::Errorf("invalid directory mode %o", mode);
  return {};
}

// 0 or the errno of the first failed write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Copies reader into write in pieces of up to 256 KiB (a download arrives in pieces of about
// 100 KiB: each fits whole) up to the reader's end. A failed read gives
// read_failed(cause), a failed write its own failure. *copied counts the bytes written.
template <class Write, class ReadFailed>
errs::Error copyReader(Reader* reader, Write&& write, ReadFailed&& read_failed, int64_t* copied) {
  constexpr size_t kBufSize = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kBufSize]);
  for (;;) {
    auto n = reader->Read(buf.get(), kBufSize);
    if (!n) return read_failed(n.error());
    if (*n == 0) return {};
    if (auto err = write(std::string_view(buf.get(), *n))) return err;
    *copied += static_cast<int64_t>(*n);
  }
}

// Starts writing out what the file fd received since *kicked once that is kWritebackStep
// bytes or more, so that the sync of a commit has little left to wait for. Only a hint:
// failures are the sync's to report.
void startWriteback(int fd, int64_t written, int64_t* kicked) {
  if (written - *kicked >= kWritebackStep) {
    (void)::sync_file_range(fd, *kicked, written - *kicked, SYNC_FILE_RANGE_WRITE);
    *kicked = written;
  }
}

// Copies reader to its end into the temporary file fd (tmp_name in messages); *written counts
// the bytes copied and *kicked where write-out was last started. A failed read is a failure
// of the temporary file.
errs::Error fillTemp(int fd, Reader* reader, const std::string& tmp_name, int64_t* written, int64_t* kicked) {
  // A regular file is copied by the kernel, without passing through this process.
  if (auto* source = dynamic_cast<File*>(reader); source && source->Fd() >= 0) {
    for (;;) {
      ssize_t n = ::copy_file_range(source->Fd(), nullptr, fd, nullptr, kWritebackStep, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
      if (n < 0) {
        return errs::Errorf("write rooted temporary file: %w", errs::NewPathError("copy_file_range", tmp_name, errno));
      }
      if (n == 0) return {};
      *written += n;
      startWriteback(fd, *written, kicked);
    }
  }
  // Otherwise, or where the kernel cannot, through memory; the offsets moved with what was
  // copied so far.
  int64_t copied = 0;
  return copyReader(
      reader,
      [&](std::string_view data) -> errs::Error {
        if (int e = writeAll(fd, data)) {
          return errs::Errorf("write rooted temporary file: %w", errs::NewPathError("write", tmp_name, e));
        }
        *written += static_cast<int64_t>(data.size());
        startWriteback(fd, *written, kicked);
        return {};
      },
      [](errs::Error cause) { return errs::Errorf("write rooted temporary file: %w", cause); }, &copied);
}

void clearNonBlock(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK)) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
}

// A bound in the form a reader recognises: "64 KiB", "1 MiB", else in bytes.
std::string sizeText(int64_t n) {
  if (n >= (1 << 20) && n % (1 << 20) == 0) return textx::Sprintf("%d MiB", n >> 20);
  if (n >= (1 << 10) && n % (1 << 10) == 0) return textx::Sprintf("%d KiB", n >> 10);
  return textx::Sprintf("%d bytes", n);
}

errs::Error tooLarge(const std::string& name, int64_t max_bytes) {
  return errs::Make<errs::PathError>("read", name, errs::Errorf("%w (over %s)", ErrTooLarge, sizeText(max_bytes)));
}

// Checks that a descriptor opened without blocking is a regular file (the name may have been
// replaced since it was looked at), then makes it block again; *size receives its size.
errs::Error requireRegular(int fd, const std::string& name, int64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errs::NewPathError("stat", name, errno);
  if (!S_ISREG(st.st_mode)) return errs::Make<errs::PathError>("open", name, ErrNotRegular);
  clearNonBlock(fd);
  *size = static_cast<int64_t>(st.st_size);
  return {};
}

// The whole of a regular file of size bytes (as fstat saw it) and at most max_bytes: a larger
// one fails before it is read, and one that grows while it is read fails once it passes the
// bound.
errs::Result<std::string> readBounded(int fd, const std::string& name, int64_t size, int64_t max_bytes) {
  if (max_bytes < 0) max_bytes = 0;
  if (size > max_bytes) return tooLarge(name, max_bytes);
  std::string out;
  out.reserve(static_cast<size_t>(size));
  const size_t cap = static_cast<size_t>(max_bytes);
  char buf[32 * 1024];
  for (;;) {
    // One byte past the bound tells a file that grew from one that ends exactly there.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, cap + 1 - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::NewPathError("read", name, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) return tooLarge(name, max_bytes);
  }
  return out;
}

// Appends data to a file opened for appending. When a write fails part-way (a full disk, the
// file-size limit), the file is cut back to where this data began, so that no partial line is
// left for the next record to run into. 0 or the errno of the failed write.
int appendAll(int fd, std::string_view data) {
  off_t start = -1;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      if (start >= 0) {
        while (::ftruncate(fd, start) != 0 && errno == EINTR) {}
      }
      return e;
    }
    if (start < 0) {
      // Appending moves the offset to the end of what was just written.
      off_t end = ::lseek(fd, 0, SEEK_CUR);
      if (end >= n) start = end - n;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The rest of an open file, which may have been opened non-blocking; name is for messages.
errs::Result<std::string> readAll(int fd, const std::string& name) {
  clearNonBlock(fd);
  return iox::ReadAll(fd, name);
}

// Looks at every leading prefix of clean (a, a/b, a/b/c) without following links. A missing
// prefix ends the walk successfully when allow_missing is set (*missing then true). A link
// fails, except as the last element when allow_last_link is set. *last receives the last
// element's lstat when it exists.
errs::Error walkComponents(int root_fd, const std::string& clean, bool allow_missing, bool allow_last_link,
                           struct stat* last = nullptr, bool* missing = nullptr) {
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

// The directory that holds clean, opened for *at calls; minus the errno on failure.
int openParent(int root_fd, const std::string& clean) {
  return OpenBeneath(root_fd, pathx::Dir(clean), O_PATH | O_DIRECTORY);
}

std::atomic<uint64_t> g_directory_flushes{0};

// Flushes the open directory fd to stable storage; shown names it in messages.
errs::Error syncDirFd(int fd, const std::string& shown) {
  g_directory_flushes.fetch_add(1, std::memory_order_relaxed);
  if (::fsync(fd) != 0) return errs::NewPathError("sync", shown, errno);
  return {};
}

// Flushes the directory rel below at_fd to stable storage; shown names it in messages.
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

// Flushes a directory of the root to stable storage.
errs::Error syncDirectory(int root_fd, const std::string& dir) { return syncDirectoryAt(root_fd, dir, dir); }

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

// The state of createTemp's names: one draw of random digits and a counter.
struct TempNames {
  std::string prefix;  // ".vantor-tmp-<pid>-" and 16 random hex digits; empty before the draw
  uint64_t counter = 0;
};

// Creates a fresh temporary file ".vantor-tmp-<pid>-<32 hex digits>" in the directory dir_fd
// (dir in messages), exclusively and without following a link; *name receives its last
// element. The digits are 16 random ones, drawn once per TempNames, and a counter of 16, so a
// batch of files draws randomness once; a name found taken draws new random digits. A failed
// create reads "<what>: open <dir>/<name>: ...".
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

namespace {

// Opens the regular file clean with flags, links refused on every component, the last
// included; with O_CREAT in flags a missing file is created with mode (its directory must
// exist). what names it in messages ("rooted <what> %q ..."). Anything but a regular file is
// refused before it is opened (a named pipe would wait for its other end, opening a device
// may act on it, a directory cannot be opened for writing) and again once open, in case the
// name was replaced; *st receives what fstat tells of the open file. With created, *created
// tells whether this open made the file: a missing file is then created exclusively and an
// existing one opened without O_CREAT, looked at again when the name changed in between.
// After a few such changes the file is opened as asked and counted as created.
errs::Result<iox::UniqueFd> openRegular(int root_fd, const std::string& clean, int flags, mode_t mode,
                                        std::string_view what, struct stat* st, bool* created = nullptr) {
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

// What every write discipline checks first: a clean name that names a file, a valid mode,
// the parent directories (created when missing) and no link on the way.
struct destination {
  std::string clean, dir, base;
};

// The checks alone: a clean name that names a file and a valid mode.
errs::Result<destination> checkDestination(std::string_view name, mode_t mode) {
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  destination d{*normalized, "", ""};
  if (d.clean == ".") return errs::Errorf("%w: destination must name a file", ErrUnsafePath);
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

// ---- small types ----

errs::Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size());
  std::copy_n(data_.data(), k, buf);
  data_.remove_prefix(k);
  return k;
}

bool FileInfo::IsDir() const { return S_ISDIR(mode); }
bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsSymlink() const { return S_ISLNK(mode); }
bool DirEntry::IsDir() const { return type == S_IFDIR; }
bool DirEntry::IsRegular() const { return type == S_IFREG; }
bool DirEntry::IsSymlink() const { return type == S_IFLNK; }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)), size_(other.size_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();  // as in the destructor
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
    size_ = other.size_;
  }
  return *this;
}

// Nothing could report a failed close here: a caller that wants to know calls Close first.
File::~File() { (void)Close(); }

errs::Result<size_t> File::Read(char* buf, size_t n) {
  if (fd_ < 0) return errs::NewPathError("read", name_, EBADF);
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return errs::NewPathError("read", name_, errno);
  }
}

errs::Error File::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return errs::NewPathError("close", name_, errno);
  return {};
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

errs::Result<iox::UniqueFd> Root::createTemp(int dir_fd, const std::string& dir, std::string_view what,
                                             std::string* name) const {
  if (struct stat st{}; ::fstat(dir_fd, &st) == 0) sweepOnce(dir_fd, st.st_dev, st.st_ino);
  TempNames names;
  return rootfs::createTemp(dir_fd, dir, names, what, name);
}

void Root::sweepOnce(int dir_fd, dev_t dev, ino_t ino) const {
  if (swept_.emplace(dev, ino).second) sweepStaleTemps(dir_fd);
}

// Nothing could report a failed close here: a caller that wants to know calls Close first.
Root::~Root() { (void)Close(); }

errs::Error Root::Close() {
  if (fd_ < 0) return {};
  if (::close(std::exchange(fd_, -1)) != 0) return errs::NewPathError("close", path_, errno);
  return {};
}

errs::Result<std::string> Root::ReadFile(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (auto err = rejectSymlinks(fd_, *clean, false)) return err;
  int fd = OpenBeneath(fd_, *clean, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errs::NewPathError("open", *clean, -fd);
  iox::UniqueFd f(fd);
  return readAll(fd, *clean);
}

errs::Result<std::string> Root::ReadRegularFile(std::string_view name, int64_t max_bytes) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  struct stat st {};
  if (auto err = walkComponents(fd_, *clean, false, false, &st)) return err;
  // Refused before opening too: opening a device may act on it.
  if (!S_ISREG(st.st_mode)) return errs::Make<errs::PathError>("open", *clean, ErrNotRegular);
  int fd = OpenBeneath(fd_, *clean, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errs::NewPathError("open", *clean, -fd);
  iox::UniqueFd f(fd);
  int64_t size = 0;
  if (auto err = requireRegular(fd, *clean, &size)) return err;
  return readBounded(fd, *clean, size, max_bytes);
}

errs::Result<File> Root::OpenRead(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (*clean == ".") return errs::Errorf("%w: source must name a file", ErrUnsafePath);
  if (fd_ < 0) return ErrRootClosed;
  int fd = OpenBeneath(fd_, *clean, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // The confined open refused a link or missed an element; the walk names which.
    if (auto err = rejectSymlinks(fd_, *clean, false)) return err;
    return errs::Errorf("open rooted file %q: %w", *clean, errs::NewPathError("open", *clean, -fd));
  }
  iox::UniqueFd f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return errs::Errorf("inspect rooted file %q: %w", *clean, errs::NewPathError("stat", *clean, errno));
  }
  if (!S_ISREG(st.st_mode)) return errs::Errorf("rooted source %q is not a regular file", *clean);
  // Opened with no other status flag: clearing them all clears the non-blocking one.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    return errs::Errorf("open rooted file %q: %w", *clean, errs::NewPathError("fcntl", *clean, errno));
  }
  return File(f.Release(), *clean, static_cast<int64_t>(st.st_size));
}

errs::Result<std::vector<DirEntry>> Root::ReadDir(std::string_view name) const {
  auto clean = normalize(name);
  if (!clean) return clean.error();
  if (fd_ < 0) return ErrRootClosed;
  int fd = OpenBeneath(fd_, *clean, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // The confined open refused a link or missed an element; the walk names which.
    if (auto err = rejectSymlinks(fd_, *clean, false)) return err;
    return errs::Errorf("open rooted directory %q: %w", *clean, errs::NewPathError("open", *clean, -fd));
  }
  iox::UniqueFd f(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return errs::Errorf("inspect rooted directory %q: %w", *clean, errs::NewPathError("stat", *clean, errno));
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("rooted path %q is not a directory", *clean);
  DIR* dir = ::fdopendir(fd);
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

errs::Error Root::AtomicWrite(std::string_view name, std::string_view data, mode_t mode) const {
  StringReader reader(data);
  return AtomicWriteFrom(name, &reader, mode).err;
}

WriteCount Root::AtomicWriteFrom(std::string_view name, Reader* reader, mode_t mode) const {
  if (!reader) return {0, errs::New("source reader is required")};
  auto file = CreateAtomic(name, mode);
  if (!file) return {0, file.error()};
  if (auto err = file->fill(reader)) return {file->Written(), err};
  errs::Error err = file->Commit();
  return {file->Written(), err};
}

errs::Result<AtomicFile> Root::CreateAtomic(std::string_view name, mode_t mode) const {
  auto target = prepareDestination(*this, fd_, name, mode);
  if (!target) return target.error();
  AtomicFile f;
  f.clean_ = std::move(target->clean);
  f.dir_ = std::move(target->dir);
  f.base_ = std::move(target->base);
  f.mode_ = mode;

  int pfd = openParent(fd_, f.clean_);
  if (pfd < 0) return errs::Errorf("inspect destination %q: %w", f.clean_, errs::NewPathError("open", f.dir_, -pfd));
  f.parent_ = iox::UniqueFd(pfd);
  struct stat st {};
  if (::fstatat(f.parent_.get(), f.base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return errs::Errorf("destination %q is a directory", f.clean_);
  } else if (errno != ENOENT) {
    return errs::Errorf("inspect destination %q: %w", f.clean_, errs::NewPathError("lstat", f.clean_, errno));
  }

  auto file = createTemp(f.parent_.get(), f.dir_, "create rooted temporary file", &f.tmp_);
  if (!file) return file.error();
  f.file_ = std::move(*file);
  return f;
}

// ---- atomic files ----

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    parent_ = std::move(other.parent_);
    file_ = std::move(other.file_);
    clean_ = std::move(other.clean_);
    dir_ = std::move(other.dir_);
    base_ = std::move(other.base_);
    tmp_ = std::move(other.tmp_);
    mode_ = other.mode_;
    written_ = other.written_;
    kicked_ = other.kicked_;
    failed_ = std::move(other.failed_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  file_.Close();
  if (parent_.valid() && !tmp_.empty()) ::unlinkat(parent_.get(), tmp_.c_str(), 0);
  tmp_.clear();
  parent_.Close();
}

errs::Error AtomicFile::Write(std::string_view data) {
  if (failed_) return failed_;
  if (!file_.valid()) return failed_ = errs::New("atomic file is closed");
  if (int e = writeAll(file_.get(), data)) {
    failed_ = errs::Errorf("write rooted temporary file: %w", errs::NewPathError("write", joinName(dir_, tmp_), e));
    Discard();
    return failed_;
  }
  written_ += static_cast<int64_t>(data.size());
  startWriteback(file_.get(), written_, &kicked_);
  return {};
}

errs::Error AtomicFile::fill(Reader* reader) {
  if (failed_) return failed_;
  if (!file_.valid()) return failed_ = errs::New("atomic file is closed");
  if (auto err = fillTemp(file_.get(), reader, joinName(dir_, tmp_), &written_, &kicked_)) {
    failed_ = err;
    Discard();
    return err;
  }
  return {};
}

errs::Error AtomicFile::seal() {
  if (failed_) return failed_;
  if (!file_.valid()) return failed_ = errs::New("atomic file is closed");
  if (::fchmod(file_.get(), mode_) != 0) {
    failed_ =
        errs::Errorf("set rooted temporary file mode: %w", errs::NewPathError("chmod", joinName(dir_, tmp_), errno));
    Discard();
    return failed_;
  }
  return {};
}

errs::Error AtomicFile::flushTemp(iox::UniqueFd& file, const std::string& tmp_name) {
  if (::fsync(file.get()) != 0) {
    const int e = errno;
    file.Close();
    return errs::Errorf("sync rooted temporary file: %w", errs::NewPathError("sync", tmp_name, e));
  }
  if (int e = file.Close()) {
    return errs::Errorf("close rooted temporary file: %w", errs::NewPathError("close", tmp_name, e));
  }
  return {};
}

errs::Error AtomicFile::replace(int parent, const std::string& tmp, const std::string& base, const std::string& clean,
                                const std::string& tmp_name) {
  if (::renameat(parent, tmp.c_str(), parent, base.c_str()) != 0) {
    return errs::Errorf("replace rooted destination %q: %w", clean,
                        errs::Make<errs::LinkError>("rename", tmp_name, clean, errs::Errno(errno)));
  }
  return {};
}

errs::Error AtomicFile::Commit() {
  if (auto err = seal()) return err;
  const std::string tmp_name = joinName(dir_, tmp_);
  auto fail = [&](errs::Error err) {
    failed_ = err;
    Discard();
    return err;
  };
  if (auto err = flushTemp(file_, tmp_name)) return fail(err);
  if (auto err = replace(parent_.get(), tmp_, base_, clean_, tmp_name)) return fail(err);
  tmp_.clear();  // now the destination: nothing left to remove
  errs::Error err = syncDirectoryAt(parent_.get(), ".", dir_);
  parent_.Close();
  if (err) return failed_ = errs::Errorf("sync rooted destination directory: %w", err);
  failed_ = errs::New("atomic file is already committed");
  return {};
}

// ---- batch writes ----

namespace {

// The destination directories whose handles a batch keeps while it writes: files usually
// arrive directory by directory, so a few suffice, and a batch never holds many descriptors.
constexpr size_t kHeldDirs = 16;

}  // namespace

struct BatchWrite::State {
  // One file of the batch: complete and closed in its temporary sibling, renamed at commit.
  struct entry {
    std::string tmp, base, clean, tmp_name;
    bool renamed = false;
  };
  // A destination directory below the root, with its files in the order written.
  struct directory {
    std::string name;
    // The directory as it was looked up first: what every temporary went into.
    dev_t dev = 0;
    ino_t ino = 0;
    // Its handle while kept (at most kHeldDirs are), and when it was last used.
    iox::UniqueFd fd;
    uint64_t used = 0;
    std::vector<entry*> files;
  };

  // The root's directory, opened before the first file is written: flushing its filesystem
  // through it reports every write-back failure since then.
  iox::UniqueFd fs;
  std::vector<std::unique_ptr<entry>> entries;
  std::vector<std::unique_ptr<directory>> dirs;
  std::map<std::string, directory*, std::less<>> dir_index;
  // The directories whose handles are kept (at most kHeldDirs).
  std::vector<directory*> held;
  uint64_t clock = 0;
  // The temporaries' names: one draw of random digits for the whole batch.
  TempNames names;
  bool finished = false;

  // Keeps the handle of d, closing that of the kept directory used least recently when
  // kHeldDirs are kept already.
  void keep(directory& d, iox::UniqueFd fd) {
    if (held.size() >= kHeldDirs) {
      auto oldest = std::min_element(held.begin(), held.end(),
                                     [](const directory* a, const directory* b) { return a->used < b->used; });
      (*oldest)->fd.Close();
      held.erase(oldest);
    }
    d.fd = std::move(fd);
    held.push_back(&d);
  }

  // The directory below the root at fd is the one the batch wrote into.
  static bool same(int fd, const directory& d) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == d.dev && st.st_ino == d.ino;
  }

  // Removes the temporary files not renamed and forgets the batch. A directory whose handle
  // was let go is looked up again, and cleared only when it is still the one written into.
  void removeTemporaries(int root_fd) {
    for (const auto& d : dirs) {
      if (!d->fd.valid() && root_fd >= 0) {
        iox::UniqueFd again(OpenBeneath(root_fd, d->name, O_PATH | O_DIRECTORY));
        if (again.valid() && same(again.get(), *d)) d->fd = std::move(again);
      }
      if (!d->fd.valid()) continue;
      for (entry* e : d->files) {
        if (!e->renamed) (void)::unlinkat(d->fd.get(), e->tmp.c_str(), 0);
      }
    }
    entries.clear();
    dirs.clear();
    dir_index.clear();
    held.clear();
  }
};

BatchWrite::BatchWrite(const Root& root) : root_(&root), state_(std::make_unique<State>()) {
  if (root.fd_ >= 0) state_->fs = iox::UniqueFd(OpenBeneath(root.fd_, ".", O_RDONLY | O_DIRECTORY));
}

BatchWrite::~BatchWrite() { Discard(); }

size_t BatchWrite::Pending() const { return state_->entries.size(); }

errs::Error BatchWrite::Write(std::string_view name, std::string_view data, mode_t mode) {
  StringReader reader(data);
  return WriteFrom(name, &reader, mode).err;
}

WriteCount BatchWrite::WriteFrom(std::string_view name, Reader* reader, mode_t mode) {
  State& st = *state_;
  if (!reader) return {0, errs::New("source reader is required")};
  if (st.finished) return {0, errs::New("batch write is already finished")};
  const int root_fd = root_->fd_;
  if (root_fd < 0) return {0, ErrRootClosed};
  auto checked = checkDestination(name, mode);
  if (!checked) return {0, checked.error()};
  const std::string& clean = checked->clean;
  const std::string& dir = checked->dir;

  // The destination's directory: kept from an earlier file, or looked up below the root
  // (created when missing) without following a link on any component.
  State::directory* d = nullptr;
  if (auto it = st.dir_index.find(dir); it != st.dir_index.end()) d = it->second;
  if (!d || !d->fd.valid()) {
    int fd = OpenBeneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      // Missing parts are created; a link or a file on the way fails here with its name.
      if (auto err = root_->MkdirAll(dir, kCreatedDirMode)) return {0, err};
      fd = OpenBeneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
    }
    if (fd == -ELOOP) return {0, errs::Errorf("%w: %s", ErrSymlink, dir)};
    if (fd < 0) return {0, errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("open", dir, -fd))};
    iox::UniqueFd opened(fd);
    struct stat ds {};
    if (::fstat(opened.get(), &ds) != 0) {
      return {0, errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("stat", dir, errno))};
    }
    if (!d) {
      auto fresh = std::make_unique<State::directory>();
      fresh->name = dir;
      fresh->dev = ds.st_dev;
      fresh->ino = ds.st_ino;
      d = fresh.get();
      st.dirs.push_back(std::move(fresh));
      st.dir_index.emplace(dir, d);
    } else if (ds.st_dev != d->dev || ds.st_ino != d->ino) {
      return {0, errs::Errorf("inspect destination %q: directory %q was replaced during the write", clean, dir)};
    }
    root_->sweepOnce(opened.get(), ds.st_dev, ds.st_ino);
    st.keep(*d, std::move(opened));
  }
  d->used = ++st.clock;
  const int dir_fd = d->fd.get();

  const std::string& base = checked->base;
  struct stat bs {};
  if (::fstatat(dir_fd, base.c_str(), &bs, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(bs.st_mode)) return {0, errs::Errorf("%w: %s", ErrSymlink, clean)};
    if (S_ISDIR(bs.st_mode)) return {0, errs::Errorf("destination %q is a directory", clean)};
  } else if (errno != ENOENT) {
    return {0, errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("lstat", clean, errno))};
  }

  std::string tmp;
  auto created = createTemp(dir_fd, dir, st.names, "create rooted temporary file", &tmp);
  if (!created) return {0, created.error()};
  iox::UniqueFd file = std::move(*created);

  auto e = std::make_unique<State::entry>();
  e->tmp_name = joinName(dir, tmp);
  WriteCount out;
  auto fail = [&](errs::Error err) {
    file.Close();
    (void)::unlinkat(dir_fd, tmp.c_str(), 0);
    out.err = std::move(err);
    return out;
  };
  int64_t kicked = 0;
  if (auto err = fillTemp(file.get(), reader, e->tmp_name, &out.written, &kicked)) return fail(err);
  if (::fchmod(file.get(), mode) != 0) {
    return fail(errs::Errorf("set rooted temporary file mode: %w", errs::NewPathError("chmod", e->tmp_name, errno)));
  }
  if (int rc = file.Close()) {
    return fail(errs::Errorf("close rooted temporary file: %w", errs::NewPathError("close", e->tmp_name, rc)));
  }
  e->tmp = std::move(tmp);  // the batch removes it from now on
  e->base = base;
  e->clean = clean;
  d->files.push_back(e.get());
  st.entries.push_back(std::move(e));
  return out;
}

errs::Error BatchWrite::Commit() {
  State& st = *state_;
  if (st.finished) return errs::New("batch write is already finished");
  st.finished = true;
  const int root_fd = root_->fd_;
  if (st.entries.empty()) return {};
  // One flush of the filesystem makes every file durable at once; nothing is renamed
  // unless it succeeds. Their write-out started while they were written.
  if (!st.fs.valid() || ::syncfs(st.fs.get()) != 0) {
    const int e = st.fs.valid() ? errno : EBADF;
    st.removeTemporaries(root_fd);
    return errs::Errorf("sync rooted temporary files: %w", errs::NewPathError("sync", root_->path_, e));
  }
  errs::Error first;
  auto note = [&](errs::Error err) {
    if (!first) first = std::move(err);
  };
  for (const auto& d : st.dirs) {
    if (d->files.empty()) continue;
    const std::string& clean = d->files.front()->clean;
    // Looked up below the root again: the files go in only when the name still leads,
    // without a link, to the directory that holds their temporaries.
    int fd = root_fd < 0 ? -EBADF : OpenBeneath(root_fd, d->name, O_RDONLY | O_DIRECTORY);
    if (fd == -ELOOP) {
      note(errs::Errorf("replace rooted destination %q: %w", clean, errs::Errorf("%w: %s", ErrSymlink, d->name)));
      continue;
    }
    if (fd < 0) {
      note(errs::Errorf("replace rooted destination %q: %w", clean, errs::NewPathError("open", d->name, -fd)));
      continue;
    }
    iox::UniqueFd dir(fd);
    if (!State::same(dir.get(), *d)) {
      note(errs::Errorf("replace rooted destination %q: directory %q was replaced during the write", clean, d->name));
      continue;
    }
    bool touched = false;
    for (State::entry* e : d->files) {
      if (auto err = AtomicFile::replace(dir.get(), e->tmp, e->base, e->clean, e->tmp_name)) {
        note(err);
        continue;
      }
      e->renamed = true;
      touched = true;
    }
    if (!touched) continue;
    if (auto err = syncDirFd(dir.get(), d->name)) note(errs::Errorf("sync rooted destination directory: %w", err));
  }
  st.removeTemporaries(root_fd);
  return first;
}

void BatchWrite::Discard() {
  state_->finished = true;
  state_->removeTemporaries(root_->fd_);
}

errs::Error Root::CreateExclusive(std::string_view name, std::string_view data, mode_t mode) const {
  StringReader reader(data);
  return CreateExclusiveFrom(name, &reader, mode).err;
}

errs::Error Root::Append(std::string_view name, std::string_view data, mode_t mode) const {
  auto target = prepareDestination(*this, fd_, name, mode);
  if (!target) return target.error();
  const std::string& clean = target->clean;
  const std::string& dir = target->dir;

  struct stat st {};
  bool created = false;
  auto opened = openRegular(fd_, clean, O_WRONLY | O_APPEND | O_CREAT, mode, "append destination", &st, &created);
  if (!opened) return opened.error();
  iox::UniqueFd file = std::move(opened).value();
  if (::fchmod(file.get(), mode) != 0) {
    return errs::Errorf("set rooted append destination mode: %w", errs::NewPathError("chmod", clean, errno));
  }
  if (int e = appendAll(file.get(), data)) {
    return errs::Errorf("append rooted destination %q: %w", clean, errs::NewPathError("write", clean, e));
  }
  if (::fsync(file.get()) != 0) {
    return errs::Errorf("sync rooted append destination %q: %w", clean, errs::NewPathError("sync", clean, errno));
  }
  if (int e = file.Close()) {
    return errs::Errorf("close rooted append destination %q: %w", clean, errs::NewPathError("close", clean, e));
  }
  // The name of a file that was already there is durable already: the directory is flushed
  // only for the file this append created.
  if (created) {
    if (auto err = syncDirectory(fd_, dir)) return errs::Errorf("sync rooted append directory: %w", err);
  }
  return {};
}

errs::Error Root::Truncate(std::string_view name) const {
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (clean == ".") return errs::Errorf("%w: destination must name a file", ErrUnsafePath);
  struct stat st {};
  auto file = openRegular(fd_, clean, O_WRONLY, 0, "truncate destination", &st);
  if (!file) return file.error();
  int rc;
  do {
    rc = ::ftruncate(file->get(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return errs::Errorf("truncate rooted file %q: %w", clean, errs::NewPathError("truncate", clean, errno));
  }
  if (::fsync(file->get()) != 0) {
    return errs::Errorf("sync rooted truncate destination %q: %w", clean, errs::NewPathError("sync", clean, errno));
  }
  if (int e = file->Close()) {
    return errs::Errorf("close rooted truncate destination %q: %w", clean, errs::NewPathError("close", clean, e));
  }
  return {};
}

errs::Error Root::Chmod(std::string_view name, mode_t mode) const {
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (clean == ".") return errs::Errorf("%w: destination must name a file", ErrUnsafePath);
  if (auto err = checkFileMode(mode)) return err;
  struct stat st {};
  auto file = openRegular(fd_, clean, O_RDONLY, 0, "chmod destination", &st);
  if (!file) return file.error();
  if (::fchmod(file->get(), mode) != 0) {
    return errs::Errorf("set rooted file mode %q: %w", clean, errs::NewPathError("chmod", clean, errno));
  }
  return {};
}

namespace {

// Takes the exclusive flock of an open file without waiting; a lock that another open holds
// fails with ErrLocked.
errs::Error lockNow(int fd, const std::string& clean) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};
  if (errno == EWOULDBLOCK) return errs::Errorf("%w: %s", ErrLocked, clean);
  return errs::Errorf("lock rooted file %q: %w", clean, errs::NewPathError("flock", clean, errno));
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

errs::Error Root::CheckWritable() const {
  if (fd_ < 0) return ErrRootClosed;
  std::string tmp;
  auto created = createTemp(fd_, ".", "create rooted write probe", &tmp);
  if (!created) return created.error();
  iox::UniqueFd file = std::move(*created);
  iox::ScopeExit cleanup([&] {
    file.Close();
    ::unlinkat(fd_, tmp.c_str(), 0);
  });
  if (int e = writeAll(file.get(), std::string_view("\0", 1))) {
    return errs::Errorf("write rooted probe: %w", errs::NewPathError("write", tmp, e));
  }
  if (::fsync(file.get()) != 0) return errs::Errorf("sync rooted probe: %w", errs::NewPathError("sync", tmp, errno));
  if (int e = file.Close()) return errs::Errorf("close rooted probe: %w", errs::NewPathError("close", tmp, e));
  if (::unlinkat(fd_, tmp.c_str(), 0) != 0) {
    return errs::Errorf("remove rooted probe: %w", errs::NewPathError("remove", tmp, errno));
  }
  cleanup.Dismiss();
  return syncDirectory(fd_, ".");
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
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (clean == ".") return errs::Errorf("%w: cannot remove trusted root", ErrUnsafePath);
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
  auto normalized = normalize(name);
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (clean == ".") return errs::Errorf("%w: cannot remove trusted root", ErrUnsafePath);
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

WriteCount Root::CreateExclusiveFrom(std::string_view name, Reader* reader, mode_t mode) const {
  WriteCount out;
  auto target = prepareDestination(*this, fd_, name, mode);
  if (!target) {
    out.err = target.error();
    return out;
  }
  const std::string& clean = target->clean;
  const std::string& base = target->base;
  int pfd = openParent(fd_, clean);
  if (pfd < 0) {
    out.err = errs::Errorf("create exclusive rooted file %q: %w", clean, errs::NewPathError("open", target->dir, -pfd));
    return out;
  }
  iox::UniqueFd parent(pfd);
  auto exists = [&](int e) {
    out.err = errs::Errorf("create exclusive rooted file %q: %w", clean, errs::NewPathError("open", clean, e));
    return out;
  };
  // The file is filled under a temporary name and linked to its own only when complete, so a
  // reader that finds the name never sees it empty or half-written; the link, like an
  // exclusive create, fails when the name is taken.
  if (struct stat st{}; ::fstatat(parent.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exists(EEXIST);
  std::string tmp;
  auto created = createTemp(parent.get(), target->dir, textx::Sprintf("create exclusive rooted file %q", clean), &tmp);
  if (!created) {
    out.err = created.error();
    return out;
  }
  iox::UniqueFd file = std::move(*created);
  iox::ScopeExit cleanup([&] {
    file.Close();
    ::unlinkat(parent.get(), tmp.c_str(), 0);
  });
  out.err = copyReader(
      reader,
      [&](std::string_view data) -> errs::Error {
        if (int e = writeAll(file.get(), data)) {
          return errs::Errorf("write exclusive rooted file %q: %w", clean, errs::NewPathError("write", clean, e));
        }
        return {};
      },
      [&](errs::Error cause) { return errs::Errorf("read source for rooted file %q: %w", clean, cause); },
      &out.written);
  if (out.err) return out;
  if (::fchmod(file.get(), mode) != 0) {
    out.err = errs::Errorf("set exclusive rooted file mode %q: %w", clean, errs::NewPathError("chmod", clean, errno));
    return out;
  }
  if (::fsync(file.get()) != 0) {
    out.err = errs::Errorf("sync exclusive rooted file %q: %w", clean, errs::NewPathError("sync", clean, errno));
    return out;
  }
  if (int e = file.Close()) {
    out.err = errs::Errorf("close exclusive rooted file %q: %w", clean, errs::NewPathError("close", clean, e));
    return out;
  }
  if (::linkat(parent.get(), tmp.c_str(), parent.get(), base.c_str(), 0) != 0) return exists(errno);
  // The file stands under its name now; the temporary name is only a second link to it.
  cleanup.Dismiss();
  (void)::unlinkat(parent.get(), tmp.c_str(), 0);
  if (auto err = syncDirectory(fd_, target->dir)) out.err = errs::Errorf("sync exclusive rooted directory: %w", err);
  return out;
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
  if (::ftruncate(fd_.get(), 0) != 0) return errs::NewPathError("truncate", name_, errno);
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::pwrite(fd_.get(), data.data() + off, data.size() - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::NewPathError("write", name_, errno);
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd_.get()) != 0) return errs::NewPathError("sync", name_, errno);
  return {};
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

// ---- path-level helpers ----

namespace {

// The parent directory of path, created with dir_mode when missing, opened as a root.
errs::Result<Root> openParentCreating(const std::string& path, mode_t dir_mode) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  const std::string parent = pathx::Dir(path);
  if (auto err = MkdirAll(parent, dir_mode)) return errs::Errorf("create trusted parent directory %q: %w", parent, err);
  return Open(parent);
}

}  // namespace

WriteCount AtomicWriteFileFrom(const std::string& path, Reader* reader, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return {0, root.error()};
  return root->AtomicWriteFrom(pathx::Base(path), reader, file_mode);
}

errs::Result<AtomicFile> CreateAtomicFile(const std::string& path, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  return root->CreateAtomic(pathx::Base(path), file_mode);
}

errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode) {
  StringReader reader(data);
  return AtomicWriteFileFrom(path, &reader, file_mode, dir_mode).err;
}

errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  return root->CreateExclusive(pathx::Base(path), data, file_mode);
}

errs::Result<FileLock> TryLockFile(const std::string& path, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  return root->TryLock(pathx::Base(path), file_mode);
}

errs::Result<std::string> ReadFile(const std::string& path) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  auto root = Open(pathx::Dir(path));
  if (!root) return root.error();
  return root->ReadFile(pathx::Base(path));
}

errs::Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  auto root = Open(pathx::Dir(path));
  if (!root) return root.error();
  return root->ReadRegularFile(pathx::Base(path), max_bytes);
}

errs::Result<File> OpenReadFollowingLinks(const std::string& path) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  if (path.find('\0') != std::string::npos) return errs::NewPathError("open", path, EINVAL);
  // Refused before opening too: opening a device may act on it.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return errs::Make<errs::PathError>("open", path, ErrNotRegular);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::NewPathError("open", path, errno);
  iox::UniqueFd f(fd);
  int64_t size = 0;
  if (auto err = requireRegular(fd, path, &size)) return err;
  return File(f.Release(), path, size);
}

errs::Result<std::string> ReadFileFollowingLinks(const std::string& path, int64_t max_bytes) {
  auto file = OpenReadFollowingLinks(path);
  if (!file) return file.error();
  return readBounded(file->Fd(), path, file->Size(), max_bytes);
}

errs::Error MkdirAll(const std::string& path, mode_t mode) {
  if (path.find('\0') != std::string::npos) return errs::NewPathError("mkdir", path, EINVAL);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errs::NewPathError("mkdir", path, ENOTDIR);
  }
  // The parent first, trailing slashes ignored.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MkdirAll(path.substr(0, slash), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errs::NewPathError("mkdir", path, e);
  }
  return {};
}

uint64_t DirectoryFlushesForTesting() { return g_directory_flushes.load(std::memory_order_relaxed); }

}  // namespace vantor::rootfs
