// The way the tool reads and writes its files. Every operation works below a trusted root: a
// directory opened once as a confined handle through which every later lookup is made. Names
// below a root are relative, never contain "..", and never pass through a symbolic link at
// any component, even one that points inside the root.
//
// Write disciplines: atomic replace through a temporary sibling named ".vantor-tmp-<pid>-"
// + 32 hex digits (readers see the old content or the new, never a mix), the same for many
// files at once (BatchWrite: one round of flushes for all of them), exclusive create (exactly
// one writer gets the file; a loser sees errs::ErrExist), and append (one write per call; a
// write that fails part-way is cut back, so a line log never keeps half a line). Every write
// is flushed to stable storage, the file first, then its directory. Modes are exactly the
// ones asked for, whatever the process's creation mask; only the nine permission bits are
// accepted.
//
// A writer killed outright leaves its temporary file behind. Every writer holds a lock for
// each of its temporaries until it is renamed or removed, which the kernel drops with the
// writer: a single file's temporary is locked itself; the files of a batch are named
// "<lock>.<serial>" after one lock file of the batch, which is linked into every directory
// the batch writes into. Before the first temporary file of a root goes into a directory, the
// temporaries found there whose lock no writer holds and whose writer process (the pid in the
// name) is gone, or that nobody has modified for an hour, are removed: a writer whose pid this
// process cannot see (in another pid namespace, sharing the directory) keeps its temporaries
// by its locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/file.h"
#include "internal/iox/writer.h"

namespace vantor::rootfs {

// Wrapped by every failure about a name that is empty, absolute or climbs with "..":
// "path escapes trusted root".
extern const errs::Error ErrUnsafePath;
// Wrapped by every failure about a symbolic link on the way: "refusing to follow symlink".
extern const errs::Error ErrSymlink;
// What every operation of a closed root fails with: "trusted root is closed".
extern const errs::Error ErrRootClosed;
// Wrapped by the failure of a checked read of anything but a regular file (a device, a named
// pipe, a directory): "not a regular file".
extern const errs::Error ErrNotRegular;
// Wrapped by the failure of a bounded read of a file over its bound: "file too large".
extern const errs::Error ErrTooLarge;
// Wrapped by the failure of a lock that another open of the file holds: "file is locked".
extern const errs::Error ErrLocked;
// Wrapped by the failure of Root::OpenLocked when the name changed while it was locked:
// "lock file was replaced".
extern const errs::Error ErrLockReplaced;

// A source of bytes for streamed writes.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf; 0 means the end of the input.
  virtual errs::Result<size_t> Read(char* buf, size_t n) = 0;
};

// Reads in until its end or until limit bytes were read, whichever comes first; a read
// failure is returned as it is. Read limit + 1 to tell an input that is too long.
errs::Result<std::string> ReadAtMost(Reader& in, size_t limit);
// Reads in to its end when it holds at most max_bytes; a longer input fails as a file over
// its bound does ("read <name>: file too large (over 64 MiB)", wrapping ErrTooLarge) as soon
// as one byte more is read, so no more than that is ever held.
errs::Result<std::string> ReadAllBounded(Reader& in, const std::string& name, int64_t max_bytes);

// Reads through another reader until a context ends; from then on every read fails with the
// context's failure. Long reads of local files (a copy, a hash) go through one, so that an
// interrupted run stops between two pieces, also inside one large file. A streamed write
// (Root::AtomicWriteFrom, BatchWrite::WriteFrom) of a File through one still lets the kernel
// copy, and looks at the context before each piece of that copy.
class ContextReader : public Reader {
 public:
  ContextReader(ctx::Context c, Reader* in) : c_(std::move(c)), in_(in) {}
  errs::Result<size_t> Read(char* buf, size_t n) override;
  // The context's failure once it has ended, else nothing; asked before each piece.
  errs::Error Check() const;
  Reader* Inner() const { return in_; }

 private:
  ctx::Context c_;
  Reader* in_;
};

// The context's failure once it has ended, else nothing: what a long local loop asks before
// each piece of its work (a ContextReader before each read, an archive's entry readers before
// each entry and each chunk). The piece hook below runs here.
errs::Error CheckPiece(const ctx::Context& c);

// Calls hook with the context of a ContextReader before each piece it passes: tests interrupt
// a long local loop there, mid-way and deterministically. Process-wide; nullptr removes it.
void SetPieceHookForTesting(std::function<void(const ctx::Context&)> hook);

// Reads a byte string it does not own: the string outlives the reader. A temporary string
// is refused at compile time, as it would be gone before the first read.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}
  explicit StringReader(const char* data) : data_(data) {}
  explicit StringReader(std::string&&) = delete;
  errs::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
};

// What lstat tells about one name (links are not followed).
struct FileInfo {
  std::string name;  // the last element
  int64_t size = 0;
  mode_t mode = 0;  // type and permission bits as st_mode holds them
  int64_t mod_time_unix_nanos = 0;

  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
  mode_t Perm() const { return mode & 0777; }
};

// One directory entry; its type is the entry's own (a link is reported as a link).
struct DirEntry {
  std::string name;
  mode_t type = 0;  // one of S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO, S_IFSOCK, S_IFCHR, S_IFBLK

  bool IsDir() const;
  bool IsRegular() const;
  bool IsSymlink() const;
};

// A regular file opened for reading below a root. Closed by Close or when destroyed.
class File : public Reader {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  errs::Result<size_t> Read(char* buf, size_t n) override;
  // Reads exactly n bytes at offset off without moving the read position. Fewer bytes there
  // (the file was cut short since) fail with "read <name>: unexpected EOF".
  errs::Error ReadAt(char* buf, size_t n, int64_t off) const;
  // The failure of closing; nothing on a second call.
  errs::Error Close();
  int Fd() const { return fd_; }
  // The name the file was opened by, relative to its root.
  const std::string& Name() const { return name_; }
  // The size when it was opened.
  int64_t Size() const { return size_; }

 private:
  friend class Root;
  friend errs::Result<File> OpenReadFollowingLinks(const std::string& path);
  File(int fd, std::string name, int64_t size) : fd_(fd), name_(std::move(name)), size_(size) {}
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;
};

// An exclusive lock (flock) held on a regular file opened through a root (Root::TryLock,
// Root::OpenLocked). It stops only others who take the same lock: plain readers and writers
// of the file are not held back. The kernel drops it with the descriptor: on Unlock, on
// destruction, and when the process ends in any way, a crash included, so a lock never
// outlives its holder and nothing stale is left to clear. Two opens of one file exclude each
// other, in one process as in two. The holder may keep a note in the file (Read, Replace).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;

  bool Held() const { return fd_.valid(); }
  // The name the file was locked by, relative to its root.
  const std::string& Name() const { return name_; }
  // The file's whole content.
  errs::Result<std::string> Read() const;
  // Replaces the file's content with data and syncs it.
  errs::Error Replace(std::string_view data) const;
  // Releases the lock by closing the descriptor; nothing when none is held.
  errs::Error Unlock();

 private:
  friend class Root;
  FileLock(iox::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  iox::UniqueFd fd_;
  std::string name_;
};

// An existing regular file opened through a root for writing in place (Root::OpenUpdate), for
// a writer that keeps a file current piece by piece rather than replacing it whole. Nothing
// here is atomic: a reader may see a write under way, and a writer that dies mid-write leaves
// the file as far as it got, so such a file needs a record of its own to be recovered from.
// Closed when destroyed.
class UpdateFile {
 public:
  UpdateFile() = default;
  bool Open() const { return fd_.valid(); }
  // Writes data at offset, whole: a short write is continued.
  errs::Error WriteAt(int64_t offset, std::string_view data) const;
  // Cuts the file to size bytes.
  errs::Error Truncate(int64_t size) const;
  // Flushes the file's data to stable storage.
  errs::Error Sync() const;

 private:
  friend class Root;
  UpdateFile(iox::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  iox::UniqueFd fd_;
  std::string name_;
};

// The outcome of a streamed write: the bytes copied (also when it failed) and the failure.
struct WriteCount {
  int64_t written = 0;
  errs::Error err;
};

// A file being replaced atomically, filled by pushed writes: the bytes go to a temporary
// sibling of the destination, and Commit moves it into place (mode set, file synced, renamed
// over the destination, directory synced). Until then the destination keeps its old content;
// without Commit (Discard, a failed write or commit, or destruction) the temporary file is
// removed and the destination is untouched. After a failed write every later write and the
// commit fail with that same failure. Made by Root::CreateAtomic or CreateAtomicFile; usable
// after its root is closed.
class AtomicFile : public iox::Writer {
 public:
  AtomicFile() = default;
  AtomicFile(AtomicFile&& other) noexcept = default;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile() override;

  errs::Error Write(std::string_view data) override;
  errs::Error Commit();
  // Removes the temporary file; nothing once committed or discarded.
  void Discard();
  // The bytes written so far.
  int64_t Written() const { return written_; }

 private:
  friend class Root;
  friend class BatchWrite;
  // Copies reader to its end into the temporary file; a failed read is a failure of the
  // temporary file.
  errs::Error fill(Reader* reader);
  // Sets the requested mode of the complete temporary file.
  errs::Error seal();
  // Syncs and closes a complete temporary file; tmp_name names it in messages.
  static errs::Error flushTemp(iox::UniqueFd& file, const std::string& tmp_name);
  // Renames the temporary file tmp over base in the directory parent.
  static errs::Error replace(int parent, const std::string& tmp, const std::string& base, const std::string& clean,
                             const std::string& tmp_name);

  iox::UniqueFd parent_;  // the destination's directory
  iox::UniqueFd file_;    // the temporary file, open while writing
  iox::UniqueFd lock_;    // the same open file, holding its lock until the rename or removal
  std::string clean_;     // the destination, relative to its root
  std::string dir_;       // its directory, relative to its root
  std::string base_;      // its last element
  std::string tmp_;       // the temporary file's last element
  mode_t mode_ = 0;
  int64_t written_ = 0;
  int64_t kicked_ = 0;  // the bytes whose write-out has been started
  errs::Error failed_;
};

// A trusted root. Made by Open or OpenOrCreate; its user closes it (Close) on every path
// (destruction closes it too). Used by one caller at a time. A default-constructed or closed
// Root fails every operation with ErrRootClosed.
class Root {
 public:
  Root() = default;
  Root(Root&& other) noexcept;
  Root& operator=(Root&& other) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  // The absolute path the root was opened at (for messages; never used for lookups).
  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

  errs::Result<std::string> ReadFile(std::string_view name) const;
  // Reads name whole when it is a regular file of at most max_bytes bytes. The open does not
  // wait (a named pipe is refused, not waited on); anything but a regular file fails with
  // ErrNotRegular, a larger file with ErrTooLarge before its content is read. For files whose
  // size has a natural bound: settings, keys, tokens, short texts.
  errs::Result<std::string> ReadRegularFile(std::string_view name, int64_t max_bytes) const;
  errs::Result<File> OpenRead(std::string_view name) const;
  // Entries sorted by name in byte order; "." lists the root itself.
  errs::Result<std::vector<DirEntry>> ReadDir(std::string_view name) const;
  // Creates name and its missing parents with mode (subject to the creation mask).
  errs::Error MkdirAll(std::string_view name, mode_t mode) const;
  // Replaces name atomically; missing parent directories are created with 0755.
  errs::Error AtomicWrite(std::string_view name, std::string_view data, mode_t mode) const;
  // Streams reader into a temporary file, then replaces name with it.
  WriteCount AtomicWriteFrom(std::string_view name, Reader* reader, mode_t mode) const;
  // Starts an atomic replacement of name whose content the caller pushes; missing parent
  // directories are created with 0755.
  errs::Result<AtomicFile> CreateAtomic(std::string_view name, mode_t mode) const;
  // Creates name exclusively; an existing file fails with a failure that errs::Is(err,
  // errs::ErrExist) recognises and is left untouched.
  errs::Error CreateExclusive(std::string_view name, std::string_view data, mode_t mode) const;
  // Appends data in one write, creating the file when missing; its mode is set to mode. When
  // the write fails part-way (a full disk, the file-size limit), the file is cut back to its
  // length before it. Durable on return: the file is flushed, and its directory too when this
  // append created the file.
  errs::Error Append(std::string_view name, std::string_view data, mode_t mode) const;
  // Opens the existing regular file name for writing in place; links are refused on every
  // component, the last included.
  errs::Result<UpdateFile> OpenUpdate(std::string_view name) const;
  // Empties the regular file name in place: it keeps its inode, owner and mode. Links are
  // refused on every component, the last included; a missing name fails with a failure that
  // errs::Is(err, errs::ErrNotExist) sees.
  errs::Error Truncate(std::string_view name) const;
  // Sets the mode of the regular file name through a descriptor opened without following a
  // link: links are refused on every component, the last included, before anything changes.
  errs::Error Chmod(std::string_view name, mode_t mode) const;
  // Takes the exclusive lock of name without waiting: the regular file is opened (created
  // when missing, its mode set to mode; missing parent directories are created with 0755),
  // links refused on every component, the last included, and anything but a regular file
  // refused before it is opened. A lock that another open of the file holds fails at once
  // with a failure that errs::Is(err, ErrLocked) recognises.
  errs::Result<FileLock> TryLock(std::string_view name, mode_t mode) const;
  // Probes that the root's directory accepts new files; leaves nothing behind.
  errs::Error CheckWritable() const;
  // What a write of a new file into the directory name (created with its missing parents)
  // would meet, checked without changing anything: a link on the way (ErrSymlink, naming it),
  // an entry that is not a directory where one goes ("create rooted directory %q: mkdir
  // <element>: not a directory"), and a directory there that takes no new entry ("create
  // rooted temporary file: open <dir>: permission denied", judged as access(2) judges it for
  // the effective user).
  errs::Error CheckCreateIn(std::string_view name) const;

  // Renames a file or directory within the root. Links are refused on every component of
  // both names, the last ones included; the destination's directory must exist.
  errs::Error Rename(std::string_view old_name, std::string_view new_name) const;
  // Removes a file or an empty directory. Links are refused on every component, the last
  // included. A missing name fails with a failure that errs::Is(err, errs::ErrNotExist) sees.
  errs::Error Remove(std::string_view name) const;
  // Describes name without following it: leading components may not be links; the last one
  // is reported as what it is (a link included).
  errs::Result<FileInfo> Lstat(std::string_view name) const;
  // Creates the one directory name with exactly mode; its parent must exist. An existing
  // entry of any kind fails with a failure that errs::Is(err, errs::ErrExist) sees.
  errs::Error Mkdir(std::string_view name, mode_t mode) const;
  // Removes name and, for a directory, everything below it, never following a link: a link
  // is removed as the link it is. A missing name is no failure.
  errs::Error RemoveAll(std::string_view name) const;
  // Creates the regular file name exclusively with exactly mode, filled from reader and
  // synced: the content is written under a temporary name and linked to name when complete,
  // so name never shows a partial file. An existing entry fails with errs::ErrExist; on any
  // failure nothing is left behind.
  WriteCount CreateExclusiveFrom(std::string_view name, Reader* reader, mode_t mode) const;
  // Takes a non-blocking exclusive flock on the regular file name, which is created
  // exclusively with exactly mode (create) or opened as it is (no link followed). A lock
  // that another open holds fails with ErrLocked; a name that no longer refers to the
  // locked file once the lock is held (removed or replaced meanwhile) fails with
  // ErrLockReplaced. The lock lasts until it is unlocked or its process ends.
  errs::Result<FileLock> OpenLocked(std::string_view name, mode_t mode, bool create) const;

  // Where name leads when the links on its way are followed, the last one included, as a
  // name below the root without links, so that the calls above reach it. For trees that may
  // come from elsewhere (a cloned repository): a link that stays inside the root is followed,
  // one whose target lies outside fails with ErrSymlink as "refusing to follow symlink
  // outside <root path>: <name>". A missing name or link target fails with a failure that
  // errs::Is(err, errs::ErrNotExist) sees. Should a name be replaced by a link after this
  // call, the call that uses the result refuses it.
  errs::Result<std::string> ResolveInside(std::string_view name) const;

  // Closes the handle; nothing for a Root without one.
  errs::Error Close();

 private:
  friend errs::Result<Root> Open(std::string_view dir);
  friend class BatchWrite;
  Root(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  // A fresh temporary file in the directory dir_fd (dir for messages), once the directory's
  // stale temporaries are gone; *name receives its name, what begins a failure's message.
  errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, std::string_view what,
                                         std::string* name) const;
  // Clears the directory dir_fd, whose identity is (dev, ino), of stale temporaries unless
  // this root did so already.
  void sweepOnce(int dir_fd, dev_t dev, ino_t ino) const;

  std::string path_;
  int fd_ = -1;
  // The directories (device, inode) already cleared of stale temporaries through this root:
  // each is listed once, however many files go into it.
  mutable std::set<std::pair<dev_t, ino_t>> swept_;
};

// Many atomic replacements below one root made durable together, for commands that write many
// files. Each file is written and closed in a temporary sibling as with Root::CreateAtomic
// (its write-out starts while it is written). Commit flushes the root's filesystem once,
// which makes every file durable, renames every file into place, then flushes each directory
// it touched once: when it succeeds, every file is on disk under its name. A file is renamed
// only once its bytes are durable, so a crash at any point leaves each destination either as
// it was or whole. Without Commit (Discard, destruction) the temporaries are removed and no
// destination changes. No file stays open between writes, however many the batch holds: the
// temporaries are named after one lock the batch holds for all of them (a link to it lies in
// each directory written into until the batch ends), so a batch of any size holds a few
// descriptors and keeps little more than the names of its files. The root must stay open
// until Commit or Discard; one caller at a time.
//
// A destination directory is looked up below the root once (links refused on every
// component) and its handle is kept while files go into it, a few directories at a time:
// the files are created by their last element relative to that handle. Commit looks each
// directory up below the root again and renames into it only when it is still the very
// directory that holds the temporaries: one moved away or replaced meanwhile (by a link
// too) fails its files, and their temporaries are removed.
class BatchWrite {
 public:
  explicit BatchWrite(const Root& root);
  BatchWrite(const BatchWrite&) = delete;
  BatchWrite& operator=(const BatchWrite&) = delete;
  ~BatchWrite();

  // Writes data as the next content of name (mode, missing parent directories 0755), with the
  // failures of Root::AtomicWrite up to the rename.
  errs::Error Write(std::string_view name, std::string_view data, mode_t mode);
  // Streams reader as the next content of name; a failure leaves name as it was and no
  // temporary file. A failure of the system running out of something (memory, descriptors,
  // disk space or quota, the file-size limit; IsResourceExhausted) names name too.
  WriteCount WriteFrom(std::string_view name, Reader* reader, mode_t mode);
  // Removes the regular file name when the batch commits (Commit: after the renames). A link
  // is refused (ErrSymlink), so is anything else that is not a regular file, and a missing
  // name (ErrNotExist); nothing changes until the commit.
  errs::Error Remove(std::string_view name);
  // Flushes, renames and flushes the directories as above. A failed flush renames nothing and
  // removes every temporary file; a failed rename leaves that destination as it was and the
  // others are still renamed. The first failure is returned. The batch is finished after it.
  errs::Error Commit();
  // Commit as one change: every file of the batch in place and every name given to Remove
  // gone, or, when any step fails, each destination and each removed file put back as it was
  // (the old file of a destination is kept under a temporary name of the batch until all are
  // in place) and the failure returned. Nothing of it waits on a context: once begun it runs
  // to its end.
  errs::Error CommitWhole();
  // Removes the temporary files of everything not committed; nothing once finished.
  void Discard();
  // The files written and not yet committed or discarded.
  size_t Pending() const;

 private:
  struct State;
  WriteCount writeFrom(std::string_view name, Reader* reader, mode_t mode);
  // The batch's record of the destination directory dir (clean: the file's name, for
  // messages), looked up below the root without following a link and, with create, created
  // when missing; *index: its place in the batch, *dir_fd: its open handle.
  errs::Error enterDirectory(const std::string& dir, const std::string& clean, bool create, size_t* index, int* dir_fd);
  const Root* root_;
  std::unique_ptr<State> state_;
};

// Whether the failure is the system running out of something: memory, descriptors (of the
// process or the system), disk space or quota, the file-size limit, links.
bool IsResourceExhausted(const errs::Error& err);

// Opens dir (absolute, or relative to the working directory) as a trusted root. Links in dir
// itself are followed by the operating system; confinement starts below it.
errs::Result<Root> Open(std::string_view dir);
// Creates dir and its missing parents with mode, then opens it.
errs::Result<Root> OpenOrCreate(std::string_view dir, mode_t mode);

// Path-level helpers: the parent directory of path (created with dir_mode when missing, as
// ordinary directories) is opened as a root and only the last element is confined.
errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode);
WriteCount AtomicWriteFileFrom(const std::string& path, Reader* reader, mode_t file_mode, mode_t dir_mode);
errs::Result<AtomicFile> CreateAtomicFile(const std::string& path, mode_t file_mode, mode_t dir_mode);
errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode);
errs::Result<std::string> ReadFile(const std::string& path);
// Root::TryLock of the path's last element below its parent directory.
errs::Result<FileLock> TryLockFile(const std::string& path, mode_t file_mode, mode_t dir_mode);
// The exclusive lock of a lock file that exists only while it is held (LockTransient).
// Release, or destruction, removes the file and then lets the lock go, so nothing stays
// behind beside the file it guards (a configuration in a repository, say).
class TransientLock {
 public:
  TransientLock() = default;
  TransientLock(TransientLock&& other) noexcept = default;
  TransientLock& operator=(TransientLock&& other) noexcept;
  TransientLock(const TransientLock&) = delete;
  TransientLock& operator=(const TransientLock&) = delete;
  ~TransientLock() { (void)Release(); }

  bool Held() const { return lock_.Held(); }
  // Removes the lock file while the lock is still held, then releases it; nothing when none
  // is held. A failure to remove is returned; the lock is released all the same.
  errs::Error Release();

 private:
  friend errs::Result<TransientLock> LockTransient(const ctx::Context& c, const std::string& path, mode_t file_mode,
                                                   mode_t dir_mode, std::chrono::nanoseconds wait);
  TransientLock(Root root, FileLock lock);
  Root root_;
  FileLock lock_;
};

// Takes the lock of the lock file at path (its parent directory created with dir_mode when
// missing) through Root::OpenLocked: the file is created with file_mode, or a file that a
// holder that died left behind is taken over. While another holds it, or removed or replaced
// it meanwhile, it is tried again at short intervals: a lock still held after wait fails with
// ErrLocked, a context that ends meanwhile with its failure. Any other failure is returned
// at once.
errs::Result<TransientLock> LockTransient(const ctx::Context& c, const std::string& path, mode_t file_mode,
                                          mode_t dir_mode, std::chrono::nanoseconds wait);
// Root::ReadRegularFile of the path's last element below its parent directory.
errs::Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes);
// Opens a regular file for reading, following links at every component, the last one
// included: for a file the user may keep elsewhere on purpose, such as a configuration file
// managed as a dotfile. The open does not wait; anything but a regular file fails with
// ErrNotRegular. Nothing is written this way.
errs::Result<File> OpenReadFollowingLinks(const std::string& path);
// Reads such a file whole, with the checks and the bound of Root::ReadRegularFile.
errs::Result<std::string> ReadFileFollowingLinks(const std::string& path, int64_t max_bytes);
// The same, asking c before each piece it reads (CheckPiece): once c has ended, c's failure.
errs::Result<std::string> ReadFileFollowingLinks(const ctx::Context& c, const std::string& path, int64_t max_bytes);

// Creates path and its missing parents with mode as ordinary directories of the operating
// system, following links (outside any root).
errs::Error MkdirAll(const std::string& path, mode_t mode);

// What a write would meet, checked without changing anything: a dry run, which writes
// nothing, fails where the write itself would, with the write's own failure.
//   CheckMkdirAll            MkdirAll: a file where a directory goes, a parent that refuses a
//                            new entry ("mkdir <path>: not a directory", "... permission denied").
//   CheckAtomicWriteFile     AtomicWriteFile: the parent as CheckMkdirAll ("create trusted parent
//                            directory %q: %w"), then a directory or a link where the file goes
//                            ("destination %q is a directory") and a parent that takes no new
//                            file ("create rooted temporary file: %w").
//   CheckCreateExclusiveFile CreateExclusiveFile: the same, and any entry already at path
//                            ("create exclusive rooted file %q: open <name>: file exists").
// A directory that would be created on the way is taken as accepting what goes into it.
//   CheckOpenOrCreate        OpenOrCreate: dir as CheckMkdirAll ("create trusted root %q: %w").
errs::Error CheckMkdirAll(const std::string& path);
errs::Error CheckOpenOrCreate(std::string_view dir);
errs::Error CheckAtomicWriteFile(const std::string& path);
errs::Error CheckCreateExclusiveFile(const std::string& path);

// How many times this process has flushed a directory of a root to stable storage; for tests.
uint64_t DirectoryFlushesForTesting();

}  // namespace vantor::rootfs
