// Writes of one file below a root: atomic replace through a temporary sibling (AtomicFile),
// exclusive create, append, truncate, mode changes and the write probe.
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "internal/iox/file.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/internal.h"
#include "internal/textx/format.h"

namespace vantor::rootfs {

namespace {

// How much an atomic file receives between two starts of its write-out.
constexpr int64_t kWritebackStep = int64_t{1} << 20;

// Copies reader into write in pieces of up to 256 KiB (a download arrives in pieces of about
// 100 KiB: each fits whole) up to the reader's end. A failed read gives
// read_failed(cause), a failed write its own failure.
template <class Write, class ReadFailed>
errs::Error copyReader(Reader* reader, Write&& write, ReadFailed&& read_failed) {
  constexpr size_t kBufSize = 256 * 1024;
  std::unique_ptr<char[]> buf(new char[kBufSize]);
  for (;;) {
    auto n = reader->Read(buf.get(), kBufSize);
    if (!n) return read_failed(n.error());
    if (*n == 0) return {};
    if (auto err = write(std::string_view(buf.get(), *n))) return err;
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

// The file cut to size; a failure reads "truncate rooted file <name>: ...".
errs::Error truncateRooted(int fd, int64_t size, const std::string& name) {
  if (int e = truncateTo(fd, size)) {
    return errs::Errorf("truncate rooted file %q: %w", name, errs::NewPathError("truncate", name, e));
  }
  return {};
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
        (void)truncateTo(fd, start);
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

}  // namespace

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

int pwriteAll(int fd, std::string_view data, int64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return 0;
}

int truncateTo(int fd, int64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

errs::Error fillTemp(int fd, Reader* reader, const std::string& tmp_name, int64_t* written, int64_t* kicked) {
  // A regular file is copied by the kernel, without passing through this process; through a
  // ContextReader, piece by piece, the context looked at before each.
  const auto* guard = dynamic_cast<const ContextReader*>(reader);
  if (auto* source = dynamic_cast<File*>(guard ? guard->Inner() : reader); source && source->Fd() >= 0) {
    for (;;) {
      if (guard) {
        if (auto err = guard->Check()) return errs::Errorf("write rooted temporary file: %w", err);
      }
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
      [](errs::Error cause) { return errs::Errorf("write rooted temporary file: %w", cause); });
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
  f.lock_ = holdLock(f.file_.get());
  return f;
}

// ---- atomic files ----

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    parent_ = std::move(other.parent_);
    file_ = std::move(other.file_);
    lock_ = std::move(other.lock_);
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
  lock_.Close();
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
  lock_.Close();
  errs::Error err = syncDirectoryAt(parent_.get(), ".", dir_);
  parent_.Close();
  if (err) return failed_ = errs::Errorf("sync rooted destination directory: %w", err);
  failed_ = errs::New("atomic file is already committed");
  return {};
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

errs::Result<UpdateFile> Root::OpenUpdate(std::string_view name) const {
  auto normalized = normalizeBelow(name, "destination must name a file");
  if (!normalized) return normalized.error();
  struct stat st {};
  auto file = openRegular(fd_, *normalized, O_WRONLY, 0, "update destination", &st);
  if (!file) return file.error();
  return UpdateFile(std::move(file).value(), *normalized);
}

errs::Error UpdateFile::WriteAt(int64_t offset, std::string_view data) const {
  if (int e = pwriteAll(fd_.get(), data, offset)) {
    return errs::Errorf("write rooted file %q: %w", name_, errs::NewPathError("write", name_, e));
  }
  return {};
}

errs::Error UpdateFile::Truncate(int64_t size) const { return truncateRooted(fd_.get(), size, name_); }

errs::Error UpdateFile::Sync() const {
  if (::fdatasync(fd_.get()) != 0) {
    return errs::Errorf("sync rooted file %q: %w", name_, errs::NewPathError("sync", name_, errno));
  }
  return {};
}

errs::Error Root::Truncate(std::string_view name) const {
  auto normalized = normalizeBelow(name, "destination must name a file");
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  struct stat st {};
  auto file = openRegular(fd_, clean, O_WRONLY, 0, "truncate destination", &st);
  if (!file) return file.error();
  if (auto err = truncateRooted(file->get(), 0, clean)) return err;
  if (::fsync(file->get()) != 0) {
    return errs::Errorf("sync rooted truncate destination %q: %w", clean, errs::NewPathError("sync", clean, errno));
  }
  if (int e = file->Close()) {
    return errs::Errorf("close rooted truncate destination %q: %w", clean, errs::NewPathError("close", clean, e));
  }
  return {};
}

errs::Error Root::Chmod(std::string_view name, mode_t mode) const {
  auto normalized = normalizeBelow(name, "destination must name a file");
  if (!normalized) return normalized.error();
  const std::string& clean = *normalized;
  if (auto err = checkFileMode(mode)) return err;
  struct stat st {};
  auto file = openRegular(fd_, clean, O_RDONLY, 0, "chmod destination", &st);
  if (!file) return file.error();
  if (::fchmod(file->get(), mode) != 0) {
    return errs::Errorf("set rooted file mode %q: %w", clean, errs::NewPathError("chmod", clean, errno));
  }
  return {};
}

errs::Error Root::CheckWritable() const {
  if (fd_ < 0) return ErrRootClosed;
  std::string tmp;
  auto created = createTemp(fd_, ".", "create rooted write probe", &tmp);
  if (!created) return created.error();
  iox::UniqueFd file = std::move(*created);
  iox::UniqueFd lock = holdLock(file.get());  // until the probe is removed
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
  lock.Close();
  return syncDirectory(fd_, ".");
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
  iox::UniqueFd lock = holdLock(file.get());  // until the temporary name is removed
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
        out.written += static_cast<int64_t>(data.size());
        return {};
      },
      [&](errs::Error cause) { return errs::Errorf("read source for rooted file %q: %w", clean, cause); });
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
  lock.Close();
  if (auto err = syncDirectory(fd_, target->dir)) out.err = errs::Errorf("sync exclusive rooted directory: %w", err);
  return out;
}

// ---- path-level helpers ----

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

namespace {

// The checks of a path-level write short of writing; exclusive: any entry at path is refused.
errs::Error checkPathWrite(const std::string& path, bool exclusive) {
  if (textx::TrimSpace(path).empty()) return errs::Errorf("%w: invalid empty path", ErrUnsafePath);
  const std::string parent = pathx::Dir(path);
  if (auto err = CheckMkdirAll(parent)) return errs::Errorf("create trusted parent directory %q: %w", parent, err);
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return {};  // made on the way, empty
  const std::string base = pathx::Base(path);
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return errs::Errorf("%w: %s", ErrSymlink, base);
    if (exclusive) {
      return errs::Errorf("create exclusive rooted file %q: %w", base, errs::NewPathError("open", base, EEXIST));
    }
    if (S_ISDIR(st.st_mode)) return errs::Errorf("destination %q is a directory", base);
  } else if (errno != ENOENT) {
    return errs::Errorf("inspect destination %q: %w", base, errs::NewPathError("lstat", base, errno));
  }
  // The file is made under a temporary name in the parent first.
  if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return errs::Errorf("%s: %w", exclusive ? textx::Sprintf("create exclusive rooted file %q", base)
                                            : std::string("create rooted temporary file"),
                        errs::NewPathError("open", parent, errno));
  }
  return {};
}

}  // namespace

errs::Error CheckAtomicWriteFile(const std::string& path) { return checkPathWrite(path, false); }

errs::Error CheckCreateExclusiveFile(const std::string& path) { return checkPathWrite(path, true); }

errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode) {
  auto root = openParentCreating(path, dir_mode);
  if (!root) return root.error();
  return root->CreateExclusive(pathx::Base(path), data, file_mode);
}

}  // namespace vantor::rootfs
