// Many atomic replacements below one root made durable together (BatchWrite).
#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "internal/iox/file.h"
#include "internal/iox/scope.h"
#include "internal/rootfs/internal.h"
#include "internal/rootfs/resolve.h"

namespace vantor::rootfs {

namespace {

// The destination directories whose handles a batch keeps while it writes: files usually
// arrive directory by directory, so a few suffice, and a batch never holds many descriptors.
constexpr size_t kHeldDirs = 16;
// The locks a batch holds at most. One serves every directory of a filesystem that allows
// hard links; another is taken only where linking the last one fails (another filesystem or
// mount, a full link count). A directory beyond them gets a lock file nobody holds: its
// temporaries then go by the writer's pid and their age, as on a filesystem without locks.
constexpr size_t kHeldLocks = 8;

// The errno of a failure that is the system running out of something, or 0.
int exhaustedErrno(const errs::Error& err) {
  for (errs::Error e = err; e; e = e.Unwrap()) {
    if (const auto* n = dynamic_cast<const errs::ErrnoError*>(e.node())) {
      switch (n->code()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EMLINK: return n->code();
        default: return 0;
      }
    }
  }
  return 0;
}

// A failure writing clean that is the system running out of something names the destination
// too: the temporary file's name alone does not tell the user which file it was.
errs::Error naming(const std::string& clean, errs::Error err) {
  if (!err || exhaustedErrno(err) == 0) return err;
  return errs::Errorf("write rooted destination %q: %w", clean, err);
}

}  // namespace

bool IsResourceExhausted(const errs::Error& err) { return exhaustedErrno(err) != 0; }

// Every temporary file of a batch is named after a lock the batch holds for as long as it
// lives: "<lock>.<serial in hex>", beside a link named "<lock>" to the locked file in the
// same directory. A sweep that finds such a temporary tests the lock of that link: a batch
// costs one locked file (a few where directories lie on several filesystems) and one link
// per directory, however many files it writes.
struct BatchWrite::State {
  // A locked file: its name, its open file holding the lock, and a directory that has it
  // under that name, to link it into the next directory from.
  struct lock {
    std::string name;
    iox::UniqueFd file;  // invalid for a lock file nobody holds
    iox::UniqueFd home;
    std::string home_name;
    dev_t dev = 0;
  };
  // One file of the batch: complete and closed in its temporary sibling, renamed at commit.
  struct entry {
    std::string base;
    uint64_t serial = 0;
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
    // The lock linked into it (an index into locks), when linked.
    size_t lock = 0;
    bool linked = false;
    std::vector<entry> files;
  };

  // The root's directory, opened before the first file is written: flushing its filesystem
  // through it reports every write-back failure since then.
  iox::UniqueFd fs;
  std::vector<lock> locks;
  size_t held_locks = 0;
  std::vector<std::unique_ptr<directory>> dirs;
  std::map<std::string, directory*, std::less<>> dir_index;
  // The directories whose handles are kept (at most kHeldDirs).
  std::vector<directory*> held;
  uint64_t clock = 0;
  uint64_t serial = 0;
  size_t pending = 0;
  // The locks' names: one draw of random digits for the whole batch.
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

  // The name of e's temporary file in d ("<lock>.<serial in hex>"), made in buf: removing the
  // temporaries allocates nothing, so a batch given up for want of memory still does it.
  static constexpr size_t kNameMax = 128;
  const char* tempName(const directory& d, const entry& e, char (&buf)[kNameMax]) const {
    std::snprintf(buf, sizeof buf, "%s.%llx", locks[d.lock].name.c_str(), static_cast<unsigned long long>(e.serial));
    return buf;
  }

  // Links a lock of the batch into d (open at dir_fd), before any temporary goes there: a
  // lock held on d's filesystem when one can be linked (the last taken first), else a new one
  // made in d.
  errs::Error link(directory& d, int dir_fd) {
    for (size_t i = locks.size(); i-- > 0;) {
      const lock& l = locks[i];
      if (!l.file.valid() || !l.home.valid() || l.dev != d.dev) continue;
      if (::linkat(l.home.get(), l.name.c_str(), dir_fd, l.name.c_str(), 0) == 0) {
        d.lock = i;
        d.linked = true;
        return {};
      }
      const int e = errno;
      if (e == ENOSPC || e == EDQUOT || e == ENOMEM) {
        return errs::Errorf("create rooted batch lock: %w",
                            errs::Make<errs::LinkError>("link", joinName(l.home_name, l.name), joinName(d.name, l.name),
                                                        errs::Errno(e)));
      }
      // Another mount of the filesystem, a full link count, a name taken: another lock.
    }
    lock fresh;
    auto created = createTemp(dir_fd, d.name, names, "create rooted batch lock", &fresh.name);
    if (!created) return created.error();
    fresh.dev = d.dev;
    fresh.home_name = d.name;
    if (held_locks < kHeldLocks) {
      fresh.file = std::move(*created);
      fresh.home = iox::UniqueFd(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
      if (!fresh.home.valid()) {
        const int e = errno;
        (void)::unlinkat(dir_fd, fresh.name.c_str(), 0);
        return errs::Errorf("create rooted batch lock: %w", errs::NewPathError("dup", d.name, e));
      }
      ++held_locks;
    }
    locks.push_back(std::move(fresh));
    d.lock = locks.size() - 1;
    d.linked = true;
    return {};
  }

  // Removes d's temporaries not renamed, then its link to the lock (a sweep that finds a
  // temporary without its lock takes it for a leftover), through dir_fd.
  void clear(directory& d, int dir_fd) {
    char buf[kNameMax];
    for (entry& e : d.files) {
      if (!e.renamed) (void)::unlinkat(dir_fd, tempName(d, e, buf), 0);
      e.renamed = true;
    }
    if (d.linked) (void)::unlinkat(dir_fd, locks[d.lock].name.c_str(), 0);
    d.linked = false;
  }

  // Removes the temporary files not renamed and the links to the locks, lets the locks go
  // and forgets the batch. A directory whose handle was let go is looked up again, and
  // cleared only when it is still the one written into.
  void removeTemporaries(int root_fd) {
    for (const auto& d : dirs) {
      const bool left =
          d->linked || std::any_of(d->files.begin(), d->files.end(), [](const entry& e) { return !e.renamed; });
      if (!left) continue;
      if (!d->fd.valid() && root_fd >= 0) {
        try {
          iox::UniqueFd again(OpenBeneath(root_fd, d->name, O_PATH | O_DIRECTORY));
          if (again.valid() && same(again.get(), *d)) d->fd = std::move(again);
        } catch (const std::bad_alloc&) {
          continue;  // left to the sweep of a later writer
        }
      }
      if (d->fd.valid()) clear(*d, d->fd.get());
    }
    dirs.clear();
    dir_index.clear();
    held.clear();
    locks.clear();
    held_locks = 0;
    pending = 0;
  }
};

BatchWrite::BatchWrite(const Root& root) : root_(&root), state_(std::make_unique<State>()) {
  state_->held.reserve(kHeldDirs);
  if (root.fd_ >= 0) state_->fs = iox::UniqueFd(OpenBeneath(root.fd_, ".", O_RDONLY | O_DIRECTORY));
}

BatchWrite::~BatchWrite() { Discard(); }

size_t BatchWrite::Pending() const { return state_->pending; }

errs::Error BatchWrite::Write(std::string_view name, std::string_view data, mode_t mode) {
  StringReader reader(data);
  return WriteFrom(name, &reader, mode).err;
}

WriteCount BatchWrite::WriteFrom(std::string_view name, Reader* reader, mode_t mode) {
  // A batch of very many files may find memory exhausted: that fails this file, with a
  // failure that says so, and leaves no temporary file of it behind.
  static const errs::Error out_of_memory =
      errs::Errorf("write rooted destination: %w", errs::Errno(ENOMEM));  // when even the message cannot be made
  try {
    return writeFrom(name, reader, mode);
  } catch (const std::bad_alloc&) {
    try {
      return {0, errs::Errorf("write rooted destination %q: %w", name, errs::Errno(ENOMEM))};
    } catch (const std::bad_alloc&) {
      return {0, out_of_memory};
    }
  }
}

WriteCount BatchWrite::writeFrom(std::string_view name, Reader* reader, mode_t mode) {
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
    if (fd < 0 && fd != -EMFILE && fd != -ENFILE) {
      // Missing parts are created; a link or a file on the way fails here with its name.
      if (auto err = root_->MkdirAll(dir, kCreatedDirMode)) return {0, naming(clean, err)};
      fd = OpenBeneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
    }
    if (fd == -ELOOP) return {0, errs::Errorf("%w: %s", ErrSymlink, dir)};
    if (fd < 0) {
      return {0,
              naming(clean, errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("open", dir, -fd)))};
    }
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
  if (!d->linked) {
    if (auto err = st.link(*d, dir_fd)) return {0, naming(clean, err)};
  }

  // The temporary file, named after the lock; a name found taken moves on to the next serial.
  State::entry e;
  e.base = base;
  std::string tmp;
  auto next = [&](bool, std::string* name) -> errs::Error {
    e.serial = st.serial++;
    char buf[State::kNameMax];
    *name = st.tempName(*d, e, buf);
    return {};
  };
  auto created = createTemp(dir_fd, dir, next, TempLock::kNamed, "create rooted temporary file", &tmp);
  if (!created) return {0, naming(clean, created.error())};
  iox::UniqueFd file = std::move(created).value();
  // Removed on every way out but success, an exhausted memory included.
  iox::ScopeExit remove_temp([&] {
    file.Close();
    (void)::unlinkat(dir_fd, tmp.c_str(), 0);
  });

  WriteCount out;
  const std::string tmp_name = joinName(dir, tmp);
  int64_t kicked = 0;
  if (auto err = fillTemp(file.get(), reader, tmp_name, &out.written, &kicked)) {
    out.err = naming(clean, err);
    return out;
  }
  if (::fchmod(file.get(), mode) != 0) {
    out.err = errs::Errorf("set rooted temporary file mode: %w", errs::NewPathError("chmod", tmp_name, errno));
    return out;
  }
  if (int rc = file.Close()) {
    out.err = naming(clean, errs::Errorf("close rooted temporary file: %w", errs::NewPathError("close", tmp_name, rc)));
    return out;
  }
  d->files.push_back(std::move(e));  // the batch removes it from now on
  remove_temp.Dismiss();
  ++st.pending;
  return out;
}

errs::Error BatchWrite::Commit() {
  State& st = *state_;
  if (st.finished) return errs::New("batch write is already finished");
  st.finished = true;
  const int root_fd = root_->fd_;
  if (st.pending == 0) {
    st.removeTemporaries(root_fd);
    return {};
  }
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
    const std::string clean = joinName(d->name, d->files.front().base);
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
    for (State::entry& e : d->files) {
      char buf[State::kNameMax];
      const std::string tmp = st.tempName(*d, e, buf);
      if (auto err = AtomicFile::replace(dir.get(), tmp, e.base, joinName(d->name, e.base), joinName(d->name, tmp))) {
        note(err);
        continue;
      }
      e.renamed = true;
      touched = true;
    }
    st.clear(*d, dir.get());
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
