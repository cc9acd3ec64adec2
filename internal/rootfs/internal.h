// What the files of the confined file layer share: name checks, the confined walk, directory
// flushes, temporary files and the checks of a destination. Internal to the package.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/iox/file.h"
#include "internal/rootfs/files.h"

namespace vantor::rootfs {

constexpr mode_t kPermBits = 0777;
constexpr mode_t kCreatedDirMode = 0755;
// Temporary files are the writer's alone until renamed; a name found taken is retried this
// many times with another name.
constexpr mode_t kTempFileMode = 0600;
constexpr int kTempNameAttempts = 10;

std::string joinName(const std::string& dir, const std::string& base);

std::vector<std::string> splitSlash(const std::string& clean);

bool blankOrNul(std::string_view s);

// A name below a root, made safe: relative, no "..", cleaned ("." is the root itself).
errs::Result<std::string> normalize(std::string_view name);

// normalize for a name that must lie below the root: one that cleans to the root itself fails
// with ErrUnsafePath and why ("path escapes trusted root: <why>").
errs::Result<std::string> normalizeBelow(std::string_view name, std::string_view why);

errs::Error checkFileMode(mode_t mode);

errs::Error checkDirMode(mode_t mode);

// 0 or the errno of the first failed write.
int writeAll(int fd, std::string_view data);

// data written whole at offset, the file's own offset left where it was: 0 or the errno of
// the first failed write (EIO for a write that took nothing).
int pwriteAll(int fd, std::string_view data, int64_t offset);

// The file cut (or extended) to size, retried when interrupted: 0 or ftruncate's errno.
int truncateTo(int fd, int64_t size);

// Copies reader to its end into the temporary file fd (tmp_name in messages); *written counts
// the bytes copied and *kicked where write-out was last started. A failed read is a failure
// of the temporary file.
errs::Error fillTemp(int fd, Reader* reader, const std::string& tmp_name, int64_t* written, int64_t* kicked);

void clearNonBlock(int fd);

// Looks at every leading prefix of clean (a, a/b, a/b/c) without following links. A missing
// prefix ends the walk successfully when allow_missing is set (*missing then true). A link
// fails, except as the last element when allow_last_link is set. *last receives the last
// element's lstat when it exists.
errs::Error walkComponents(int root_fd, const std::string& clean, bool allow_missing, bool allow_last_link,
                           struct stat* last = nullptr, bool* missing = nullptr);

errs::Error rejectSymlinks(int root_fd, const std::string& clean, bool allow_missing);

// Opens clean below the root for reading, confined and without blocking (a fifo or device is
// not waited on), and gives its status in *st; `what` ("file", "directory") names it in the
// failures "open rooted <what> %q: ..." and "inspect rooted <what> %q: ...". A link or a
// missing element on the way is named by the walk.
errs::Result<iox::UniqueFd> openForReading(int root_fd, const std::string& clean, std::string_view what,
                                           struct stat* st);

// The directory that holds clean, opened for *at calls; minus the errno on failure.
int openParent(int root_fd, const std::string& clean);

// Flushes the open directory fd to stable storage; shown names it in messages.
errs::Error syncDirFd(int fd, const std::string& shown);

// Flushes the directory rel below at_fd to stable storage; shown names it in messages.
errs::Error syncDirectoryAt(int at_fd, std::string_view rel, const std::string& shown);

// Flushes a directory of the root to stable storage.
errs::Error syncDirectory(int root_fd, const std::string& dir);

// The state of createTemp's names: one draw of random digits and a counter.
struct TempNames {
  std::string prefix;  // ".vantor-tmp-<pid>-" and 16 random hex digits; empty before the draw
  uint64_t counter = 0;
};

// Gives the name of createTemp's next attempt in *name; taken tells that the name before was
// found taken (false for the first attempt). A failure ends createTemp with it.
using TempNamer = std::function<errs::Error(bool taken, std::string* name)>;

// What tells the sweep of leftovers that the writer of a temporary file lives.
enum class TempLock {
  kOwn,    // the file's own lock, taken by createTemp (below)
  kNamed,  // a lock held elsewhere that its name leads to (a batch's lock file)
};

// Creates a fresh temporary file in the directory dir_fd (dir in messages), exclusively, for
// reading and writing and without following a link, under the first name next gives that is
// free, in at most kTempNameAttempts attempts; *name receives its last element. A failed
// create reads "<what>: open <dir>/<name>: ...", running out of attempts "allocate unique
// rooted temporary name".
//
// With TempLock::kOwn the file comes locked (an exclusive flock of its open file), which tells
// the sweep of leftovers that its writer lives, in whatever pid namespace it runs; a file that
// a sweep took for a leftover before it was locked is left to it and the next name tried. The
// lock lasts as long as the open file: a writer that closes the descriptor before the
// temporary is renamed or removed keeps another reference to it (holdLock).
errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, const TempNamer& next, TempLock lock,
                                       std::string_view what, std::string* name);

// createTemp with its own lock and the names ".vantor-tmp-<pid>-<32 hex digits>": 16 random
// digits, drawn once per TempNames, and a counter of 16, so a batch of files draws randomness
// once; a name found taken draws new random digits. A batch takes its lock file this way.
errs::Result<iox::UniqueFd> createTemp(int dir_fd, const std::string& dir, TempNames& names, std::string_view what,
                                       std::string* name);

// Takes the exclusive flock of the open file fd without waiting: 0, or the errno of the
// refusal (EWOULDBLOCK while another open of the file holds it).
int flockNow(int fd);

// A second descriptor of the temporary file fd, so that the lock createTemp took on it lasts
// until the temporary is renamed or removed when fd itself is closed before; invalid when none
// can be had (the lock then ends with fd).
iox::UniqueFd holdLock(int fd);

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
                                        std::string_view what, struct stat* st, bool* created = nullptr);

// What every write discipline checks first: a clean name that names a file, a valid mode,
// the parent directories (created when missing) and no link on the way.
struct destination {
  std::string clean, dir, base;
};

// The checks alone: a clean name that names a file and a valid mode.
errs::Result<destination> checkDestination(std::string_view name, mode_t mode);

errs::Result<destination> prepareDestination(const Root& root, int root_fd, std::string_view name, mode_t mode);

// The parent directory of path, created with dir_mode when missing, opened as a root.
errs::Result<Root> openParentCreating(const std::string& path, mode_t dir_mode);

}  // namespace vantor::rootfs
