// Many atomic replacements below one root made durable together (BatchWrite).
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "internal/iox/file.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"

namespace vantor::rootfs {

namespace {

// The destination directories whose handles a batch keeps while it writes: files usually
// arrive directory by directory, so a few suffice, and a batch never holds many descriptors.
constexpr size_t kHeldDirs = 16;

// Keeps the lock of a temporary file that is closed until the commit: a one-byte shared
// mapping refers to its open file, which lives on with its lock until the mapping is undone,
// and costs no descriptor, so a batch of thousands of files stays within the descriptor
// limit. Children started meanwhile do not inherit it. Where the file cannot be mapped, the
// lock ends with the descriptor and a sweep goes by the writer's pid and the file's age.
class heldLock {
 public:
  heldLock() = default;
  heldLock(const heldLock&) = delete;
  heldLock& operator=(const heldLock&) = delete;
  ~heldLock() { Release(); }

  void Take(int fd) {
    Release();
    addr_ = ::mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd, 0);
    if (addr_ != MAP_FAILED) (void)::madvise(addr_, 1, MADV_DONTFORK);
  }
  void Release() {
    if (addr_ != MAP_FAILED) ::munmap(addr_, 1);
    addr_ = MAP_FAILED;
  }

 private:
  void* addr_ = MAP_FAILED;
};

}  // namespace

struct BatchWrite::State {
  // One file of the batch: complete and closed in its temporary sibling, renamed at commit.
  struct entry {
    std::string tmp, base, clean, tmp_name;
    bool renamed = false;
    heldLock lock;  // until it is renamed or removed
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
  e->lock.Take(file.get());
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
      e->lock.Release();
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

}  // namespace vantor::rootfs
