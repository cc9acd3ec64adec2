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
#include "internal/textx/format.h"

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
    bool renamed = false;  // also set for a removal, which has no temporary file
    bool remove = false;   // a name to remove (BatchWrite::Remove) rather than a file written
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
  std::map<std::string, size_t, std::less<>> dir_index;  // name -> place in dirs
  // The directories whose handles are kept (at most kHeldDirs).
  std::vector<directory*> held;
  uint64_t clock = 0;
  uint64_t serial = 0;
  size_t pending = 0;
  size_t removals = 0;  // names given to Remove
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

  // d, which holds files of the batch, looked up below the root again: the files go in only
  // when the name still leads, without a link, to the directory that holds their temporaries.
  static errs::Result<iox::UniqueFd> reopen(int root_fd, const directory& d) {
    const std::string clean = joinName(d.name, d.files.front().base);
    int fd = root_fd < 0 ? -EBADF : OpenBeneath(root_fd, d.name, O_RDONLY | O_DIRECTORY);
    if (fd == -ELOOP) {
      return errs::Errorf("replace rooted destination %q: %w", clean, errs::Errorf("%w: %s", ErrSymlink, d.name));
    }
    if (fd < 0) {
      return errs::Errorf("replace rooted destination %q: %w", clean, errs::NewPathError("open", d.name, -fd));
    }
    iox::UniqueFd dir(fd);
    if (!same(dir.get(), d)) {
      return errs::Errorf("replace rooted destination %q: directory %q was replaced during the write", clean, d.name);
    }
    return dir;
  }

  // The name of e's temporary file in d ("<lock>.<serial in hex>"), made in buf: removing the
  // temporaries allocates nothing, so a batch given up for want of memory still does it.
  static constexpr size_t kNameMax = 128;
  const char* tempName(const directory& d, const entry& e, char (&buf)[kNameMax]) const {
    return tempName(d, e.serial, buf);
  }
  const char* tempName(const directory& d, uint64_t serial, char (&buf)[kNameMax]) const {
    std::snprintf(buf, sizeof buf, "%s.%llx", locks[d.lock].name.c_str(), static_cast<unsigned long long>(serial));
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
    removals = 0;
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

  size_t index = 0;
  int dir_fd = -1;
  if (auto err = enterDirectory(dir, clean, /*create=*/true, &index, &dir_fd)) return {0, err};
  State::directory* d = st.dirs[index].get();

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

errs::Error BatchWrite::enterDirectory(const std::string& dir, const std::string& clean, bool create, size_t* index,
                                       int* dir_fd) {
  State& st = *state_;
  const int root_fd = root_->fd_;
  // The destination's directory: kept from an earlier file, or looked up below the root
  // (created when missing) without following a link on any component.
  State::directory* d = nullptr;
  if (auto it = st.dir_index.find(dir); it != st.dir_index.end()) d = st.dirs[it->second].get();
  if (!d || !d->fd.valid()) {
    int fd = OpenBeneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
    if (create && fd < 0 && fd != -EMFILE && fd != -ENFILE) {
      // Missing parts are created; a link or a file on the way fails here with its name.
      if (auto err = root_->MkdirAll(dir, kCreatedDirMode)) return naming(clean, err);
      fd = OpenBeneath(root_fd, dir, O_RDONLY | O_DIRECTORY);
    }
    if (fd == -ELOOP) return errs::Errorf("%w: %s", ErrSymlink, dir);
    if (fd < 0) {
      return naming(clean, errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("open", dir, -fd)));
    }
    iox::UniqueFd opened(fd);
    struct stat ds {};
    if (::fstat(opened.get(), &ds) != 0) {
      return errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("stat", dir, errno));
    }
    if (!d) {
      auto fresh = std::make_unique<State::directory>();
      fresh->name = dir;
      fresh->dev = ds.st_dev;
      fresh->ino = ds.st_ino;
      d = fresh.get();
      st.dirs.push_back(std::move(fresh));
      st.dir_index.emplace(dir, st.dirs.size() - 1);
    } else if (ds.st_dev != d->dev || ds.st_ino != d->ino) {
      return errs::Errorf("inspect destination %q: directory %q was replaced during the write", clean, dir);
    }
    root_->sweepOnce(opened.get(), ds.st_dev, ds.st_ino);
    st.keep(*d, std::move(opened));
  }
  d->used = ++st.clock;
  *dir_fd = d->fd.get();
  *index = st.dir_index.find(dir)->second;
  return {};
}

errs::Error BatchWrite::Commit() {
  State& st = *state_;
  if (st.finished) return errs::New("batch write is already finished");
  st.finished = true;
  const int root_fd = root_->fd_;
  if (st.pending == 0 && st.removals == 0) {
    st.removeTemporaries(root_fd);
    return {};
  }
  // One flush of the filesystem makes every file durable at once; nothing is renamed
  // unless it succeeds. Their write-out started while they were written.
  if (st.pending > 0 && (!st.fs.valid() || ::syncfs(st.fs.get()) != 0)) {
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
    auto reopened = State::reopen(root_fd, *d);
    if (!reopened.ok()) {
      note(reopened.error());
      continue;
    }
    iox::UniqueFd dir = std::move(reopened).value();
    bool touched = false;
    for (State::entry& e : d->files) {
      if (e.remove) {
        if (::unlinkat(dir.get(), e.base.c_str(), 0) == 0) {
          touched = true;
        } else if (errno != ENOENT) {
          note(errs::Errorf("remove rooted file %q: %w", joinName(d->name, e.base),
                            errs::NewPathError("remove", joinName(d->name, e.base), errno)));
        }
        continue;
      }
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

errs::Error BatchWrite::Remove(std::string_view name) {
  State& st = *state_;
  if (st.finished) return errs::New("batch write is already finished");
  if (root_->fd_ < 0) return ErrRootClosed;
  auto checked = checkDestination(name, kTempFileMode);
  if (!checked) return checked.error();
  const std::string& clean = checked->clean;
  size_t index = 0;
  int dir_fd = -1;
  if (auto err = enterDirectory(checked->dir, clean, /*create=*/false, &index, &dir_fd)) return err;
  State::directory& d = *st.dirs[index];
  struct stat bs {};
  if (::fstatat(dir_fd, checked->base.c_str(), &bs, AT_SYMLINK_NOFOLLOW) != 0) {
    return errs::Errorf("remove rooted file %q: %w", clean, errs::NewPathError("lstat", clean, errno));
  }
  if (S_ISLNK(bs.st_mode)) return errs::Errorf("%w: %s", ErrSymlink, clean);
  if (!S_ISREG(bs.st_mode)) return errs::Errorf("remove rooted file %q: %w", clean, ErrNotRegular);
  // The commit may keep the file aside under a temporary name until all is in place.
  if (!d.linked) {
    if (auto err = st.link(d, dir_fd)) return err;
  }
  State::entry e;
  e.base = checked->base;
  e.renamed = true;
  e.remove = true;
  d.files.push_back(std::move(e));
  ++st.removals;
  return {};
}

errs::Error BatchWrite::CommitWhole() {
  State& st = *state_;
  if (st.finished) return errs::New("batch write is already finished");
  st.finished = true;
  const int root_fd = root_->fd_;
  auto give_up = [&](errs::Error err) {
    st.removeTemporaries(root_fd);
    return err;
  };
  if (st.pending == 0 && st.removals == 0) return give_up({});
  if (st.pending > 0 && (!st.fs.valid() || ::syncfs(st.fs.get()) != 0)) {
    const int e = st.fs.valid() ? errno : EBADF;
    return give_up(errs::Errorf("sync rooted temporary files: %w", errs::NewPathError("sync", root_->path_, e)));
  }
  // Every directory is looked up again before anything changes: the files go in only where
  // the name still leads, without a link, to the directory that holds their temporaries.
  std::vector<iox::UniqueFd> fds(st.dirs.size());
  for (size_t i = 0; i < st.dirs.size(); ++i) {
    if (st.dirs[i]->files.empty()) continue;
    auto reopened = State::reopen(root_fd, *st.dirs[i]);
    if (!reopened.ok()) return give_up(reopened.error());
    fds[i] = std::move(reopened).value();
  }
  // What was done, to be undone in reverse should a later step fail. kept: the serial of the
  // temporary name the old file lies under, when there was one.
  struct step {
    size_t dir;
    State::entry* e;
    bool had_old;
    uint64_t kept;
    bool placed;
  };
  std::vector<step> done;
  errs::Error failed;
  char buf[State::kNameMax], tmp_buf[State::kNameMax];
  for (size_t i = 0; i < st.dirs.size() && !failed; ++i) {
    State::directory& d = *st.dirs[i];
    const int fd = fds[i].get();
    for (State::entry& e : d.files) {
      const std::string clean = joinName(d.name, e.base);
      step s{i, &e, false, st.serial++, false};
      const char* kept = st.tempName(d, s.kept, buf);
      if (e.remove) {
        if (::renameat(fd, e.base.c_str(), fd, kept) != 0) {
          if (errno == ENOENT) continue;  // gone already
          failed =
              errs::Errorf("remove rooted file %q: %w", clean,
                           errs::Make<errs::LinkError>("rename", clean, joinName(d.name, kept), errs::Errno(errno)));
          break;
        }
        s.had_old = true;
        done.push_back(s);
        continue;
      }
      // Only a regular file is replaced: what took the name since it was written (a
      // directory, a link) stops the change.
      struct stat ds {};
      if (::fstatat(fd, e.base.c_str(), &ds, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(ds.st_mode)) failed = errs::Errorf("%w: %s", ErrSymlink, clean);
        if (S_ISDIR(ds.st_mode)) failed = errs::Errorf("destination %q is a directory", clean);
        if (!failed && !S_ISREG(ds.st_mode)) failed = errs::Errorf("destination %q is not a regular file", clean);
        if (failed) break;
        // The old file stays reachable under the kept name: a link, so that readers never
        // miss the destination, or where links are not to be had, the file itself moved aside.
        if (::linkat(fd, e.base.c_str(), fd, kept, 0) != 0 && ::renameat(fd, e.base.c_str(), fd, kept) != 0) {
          failed = errs::Errorf("replace rooted destination %q: %w", clean,
                                errs::Make<errs::LinkError>("link", clean, joinName(d.name, kept), errs::Errno(errno)));
          break;
        }
        s.had_old = true;
      } else if (errno != ENOENT) {
        failed = errs::Errorf("inspect destination %q: %w", clean, errs::NewPathError("lstat", clean, errno));
        break;
      }
      done.push_back(s);
      const std::string tmp = st.tempName(d, e, tmp_buf);
      if (auto err = AtomicFile::replace(fd, tmp, e.base, clean, joinName(d.name, tmp))) {
        failed = err;
        break;
      }
      e.renamed = true;
      done.back().placed = true;
    }
  }
  if (failed) {
    std::vector<std::string> unrestored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      State::directory& d = *st.dirs[it->dir];
      const int fd = fds[it->dir].get();
      const char* kept = st.tempName(d, it->kept, buf);
      if (it->had_old) {
        // Over the new file, or (a link not yet replaced) over the same file, which leaves
        // both; the old file that cannot be put back stays under its kept name, and is named.
        if (::renameat(fd, kept, fd, it->e->base.c_str()) == 0) {
          (void)::unlinkat(fd, kept, 0);
        } else {
          unrestored.push_back(joinName(d.name, it->e->base) + " (kept as " + joinName(d.name, kept) + ")");
        }
      } else if (it->placed && ::unlinkat(fd, it->e->base.c_str(), 0) != 0 && errno != ENOENT) {
        unrestored.push_back(joinName(d.name, it->e->base));
      }
    }
    if (!unrestored.empty()) {
      failed = errs::Errorf("%w; could not put back %s", failed, textx::Join(unrestored, ", "));
    }
    return give_up(failed);
  }
  for (const step& s : done) {
    if (s.had_old) (void)::unlinkat(fds[s.dir].get(), st.tempName(*st.dirs[s.dir], s.kept, buf), 0);
  }
  errs::Error first;
  for (size_t i = 0; i < st.dirs.size(); ++i) {
    if (!fds[i].valid()) continue;
    st.clear(*st.dirs[i], fds[i].get());
    if (auto err = syncDirFd(fds[i].get(), st.dirs[i]->name); err && !first) {
      first = errs::Errorf("sync rooted destination directory: %w", err);
    }
  }
  st.removeTemporaries(root_fd);
  return first;
}

void BatchWrite::Discard() {
  state_->finished = true;
  state_->removeTemporaries(root_->fd_);
}

}  // namespace vantor::rootfs
