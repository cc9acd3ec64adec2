// Reading below a root: readers, open files, and whole reads bounded by what the caller
// expects of the file.
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "internal/iox/file.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {

namespace {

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
errs::Result<std::string> readBounded(int fd, const std::string& name, int64_t size, int64_t max_bytes,
                                      const ctx::Context* c = nullptr) {
  if (max_bytes < 0) max_bytes = 0;
  if (size > max_bytes) return tooLarge(name, max_bytes);
  std::string out;
  out.reserve(static_cast<size_t>(size));
  const size_t cap = static_cast<size_t>(max_bytes);
  char buf[32 * 1024];
  for (;;) {
    if (c) {
      if (auto err = CheckPiece(*c)) return err;
    }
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

// The rest of an open file, which may have been opened non-blocking; name is for messages.
errs::Result<std::string> readAll(int fd, const std::string& name) {
  clearNonBlock(fd);
  return iox::ReadAll(fd, name);
}

}  // namespace

errs::Result<std::string> ReadAtMost(Reader& in, size_t limit) {
  std::string out;
  std::array<char, 32 * 1024> buf;
  while (out.size() < limit) {
    auto n = in.Read(buf.data(), std::min(buf.size(), limit - out.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

namespace {

std::mutex g_piece_hook_mu;
std::function<void(const ctx::Context&)> g_piece_hook;
// Whether a hook is set: a piece of a run without one takes no lock.
std::atomic<bool> g_piece_hooked{false};

}  // namespace

void SetPieceHookForTesting(std::function<void(const ctx::Context&)> hook) {
  std::lock_guard<std::mutex> lock(g_piece_hook_mu);
  g_piece_hook = std::move(hook);
  g_piece_hooked.store(static_cast<bool>(g_piece_hook), std::memory_order_release);
}

errs::Error CheckPiece(const ctx::Context& c) {
  if (!g_piece_hooked.load(std::memory_order_acquire)) return c.Err();
  std::function<void(const ctx::Context&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_piece_hook_mu);
    hook = g_piece_hook;
  }
  if (hook) hook(c);
  return c.Err();
}

errs::Error ContextReader::Check() const { return CheckPiece(c_); }

errs::Result<size_t> ContextReader::Read(char* buf, size_t n) {
  if (auto err = Check()) return err;
  return in_->Read(buf, n);
}

errs::Result<std::string> ReadAllBounded(Reader& in, const std::string& name, int64_t max_bytes) {
  auto data = ReadAtMost(in, static_cast<size_t>(max_bytes));
  if (!data.ok() || data->size() < static_cast<size_t>(max_bytes)) return data;
  // The byte past the bound is only looked for, never kept: the text stays within the bound.
  char past;
  auto n = in.Read(&past, 1);
  if (!n.ok()) return n.error();
  if (*n > 0) return tooLarge(name, max_bytes);
  return data;
}

errs::Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size());
  std::copy_n(data_.data(), k, buf);
  data_.remove_prefix(k);
  return k;
}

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

errs::Error File::ReadAt(char* buf, size_t n, int64_t off) const {
  if (fd_ < 0) return errs::NewPathError("read", name_, EBADF);
  while (n > 0) {
    ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(off));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errs::NewPathError("read", name_, errno);
    }
    if (got == 0) return errs::Errorf("read %s: unexpected EOF", name_);
    buf += got;
    n -= static_cast<size_t>(got);
    off += got;
  }
  return {};
}

errs::Error File::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return errs::NewPathError("close", name_, errno);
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
  auto clean = normalizeBelow(name, "source must name a file");
  if (!clean) return clean.error();
  if (fd_ < 0) return ErrRootClosed;
  struct stat st {};
  auto opened = openForReading(fd_, *clean, "file", &st);
  if (!opened) return opened.error();
  iox::UniqueFd f = std::move(*opened);
  if (!S_ISREG(st.st_mode)) return errs::Errorf("rooted source %q is not a regular file", *clean);
  // Opened with no other status flag: clearing them all clears the non-blocking one.
  if (::fcntl(f.get(), F_SETFL, 0) != 0) {
    return errs::Errorf("open rooted file %q: %w", *clean, errs::NewPathError("fcntl", *clean, errno));
  }
  return File(f.Release(), *clean, static_cast<int64_t>(st.st_size));
}

// ---- path-level helpers ----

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

errs::Result<std::string> ReadFileFollowingLinks(const ctx::Context& c, const std::string& path, int64_t max_bytes) {
  auto file = OpenReadFollowingLinks(path);
  if (!file) return file.error();
  return readBounded(file->Fd(), path, file->Size(), max_bytes, &c);
}

}  // namespace vantor::rootfs
