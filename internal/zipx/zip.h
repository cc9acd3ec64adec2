// A small ZIP reader over zlib. Opening an archive reads its end record (behind a comment of
// up to 64 KiB), the ZIP64 end record when there is one, and the central directory once into
// a compact entry list; entry data is read only on demand, through bounded pread windows on
// the archive's one file descriptor, so several entry readers can be open at the same time and
// neither the archive nor a large entry is ever loaded whole unless asked for. Stored and
// deflated entries are supported; every entry read to its end has its size and CRC-32 checked.
// A deflated entry is inflated in a stream with a fixed-size input buffer, or, when it is
// read to its end and its recorded sizes are moderate, whole in one call into a buffer of its
// recorded size (much faster); such buffers are bounded per entry and in total for the
// process, and an entry that does not inflate cleanly that way is streamed instead, so the
// bytes delivered and every failure are the same either way.
//
// Crafted input is bounded: only a regular file is opened (a named pipe or a device would
// block or never end), the central directory is refused beyond kMaxDirectoryBytes or
// kMaxEntries, entries whose data share bytes are refused (one small compressed stream named
// a thousand times would otherwise be inflated a thousand times), and an archive can be
// given a read budget that caps what all its entry readers deliver together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::zipx {

// The archive is damaged or not a ZIP file at all: "zip: not a valid zip file".
extern const errs::Error ErrFormat;
// The entry uses a compression method other than stored or deflated:
// "zip: unsupported compression algorithm".
extern const errs::Error ErrAlgorithm;
// The entry's data does not match its recorded CRC-32: "zip: checksum error".
extern const errs::Error ErrChecksum;
// The entry's data ended before its recorded size: "unexpected EOF".
extern const errs::Error ErrUnexpectedEOF;
// The compressed data of two entries share bytes: "zip: overlapping entries".
extern const errs::Error ErrOverlap;
// The path names a directory, a named pipe, a device or another special file: "not a regular
// file" (inside "open <path>: ...").
extern const errs::Error ErrNotRegular;
// The archive's read budget is used up: "zip: read budget exhausted".
extern const errs::Error ErrReadBudget;

// Limits of the central directory, far above any real app bundle (the largest hold some tens
// of thousands of entries in a few MiB of directory) and low enough that the directory of any
// input fits in a few tens of MiB of memory.
inline constexpr uint64_t kMaxDirectoryBytes = uint64_t{8} << 20;
inline constexpr uint64_t kMaxEntries = uint64_t{1} << 17;

inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;

// Fields of a DOS date and time as an entry records them (local time, two-second steps).
struct DosTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// One entry of the central directory. ZIP64 sizes and offsets are already resolved.
struct Entry {
  std::string name;
  uint16_t creator_version = 0;  // "version made by": high byte is the creating system
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;  // from the start of the file
  uint32_t external_attrs = 0;

  // A directory: the name ends with "/", or the attributes of a Unix or DOS creator say so.
  bool IsDir() const;
  // Flag bit 3: the sizes and CRC follow the data; the central directory's values are used.
  bool HasDataDescriptor() const { return (flags & 0x8) != 0; }
  // The modification time recorded in the DOS fields.
  DosTime Modified() const;
};

// Limits of inflating a deflated entry whole: an entry of 1 MiB or more is taken that way
// only when both its recorded sizes are at most kWholeEntryBytes, and only while the buffers
// of all such entries of the process (compressed and inflated bytes, in whole 2 MiB pages)
// stay within kWholeInflateBytes; other entries are streamed. An entry that the first read's
// buffer holds whole (and that is to be read to its end) is inflated straight into that
// buffer when its size is within kWholeEntryBytes and its compressed bytes within 256 KiB.
inline constexpr uint64_t kWholeEntryBytes = uint64_t{16} << 20;
inline constexpr uint64_t kWholeInflateBytes = uint64_t{24} << 20;
// Replaces both limits until the returned function is called (0 as entry_bytes streams every
// entry). For tests.
std::function<void()> replaceWholeInflateLimitsForTesting(uint64_t entry_bytes, uint64_t total_bytes);

// Replaces the room that a reader gives zlib beyond an entry's recorded end for its last bytes
// until the returned function is called (0 gives none). For tests.
std::function<void()> replaceInflateEndSlackForTesting(size_t slack);

class Archive;
namespace detail {
struct ArchiveFile;
}

// Streams one entry's decompressed content. Cheap to move; holds its own reference to the
// archive's file, so it stays usable when the Archive object goes away.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Reads up to n bytes into buf; 0 means the end of the entry, reached only after its size
  // and CRC-32 were checked. The check happens as the last bytes are delivered: those bytes
  // are returned all the same, and a failure of the check ("zip: checksum error", a recorded
  // size that is too small) is what the next call returns, a call with n = 0 included.
  // Failures in the middle of the data ("unexpected EOF", a corrupt deflate stream) are
  // returned at once. A failure is sticky: every later call returns it again.
  errs::Result<size_t> Read(char* buf, size_t n);
  // True once the whole entry was read and checked.
  bool done() const;
  // Decompressed bytes delivered so far.
  uint64_t bytes_read() const;

 private:
  friend class Archive;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class Archive {
 public:
  // Opens the file and reads its directory. Failures: the system's ("open a.zip: no such file
  // or directory"), "open a.zip: not a regular file" (ErrNotRegular: the file is opened
  // without blocking, so a named pipe is refused at once), ErrFormat for anything that is not
  // a consistent ZIP directory inside the file (missing or cut end record, a directory that
  // lies outside the file or disagrees with its recorded size and count), a directory over
  // the limits ("zip: central directory of %d bytes is over the %d-byte limit", "zip: more
  // than %d entries"), and ErrOverlap when the compressed data of two entries share bytes.
  // An entry whose local header is missing or damaged is not refused here: it fails when it
  // is read.
  static errs::Result<Archive> Open(const std::string& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  const std::string& path() const { return path_; }
  // Size of the file in bytes.
  uint64_t file_size() const { return file_size_; }
  // The archive comment.
  const std::string& comment() const { return comment_; }
  // All entries in central-directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  // The offset of the entry's data from the start of the file, as its local header gives it
  // (read once when the archive is opened). ErrFormat when the local header is missing or the
  // header or the data lie outside the file.
  errs::Result<uint64_t> DataOffset(const Entry& entry) const;
  // A reader of the entry's content. ErrAlgorithm for a method other than stored or deflated,
  // ErrFormat as for DataOffset or when a stored entry's two sizes differ. will_read is the
  // most the caller means to read: an entry larger than that is always streamed, so that
  // reading its start never inflates the rest.
  errs::Result<EntryReader> OpenEntry(const Entry& entry,
                                      uint64_t will_read = std::numeric_limits<uint64_t>::max()) const;
  // The whole content, checked. An entry whose recorded size is above max_bytes is refused
  // without reading it: "zip: entry %q is %d bytes, over the %d-byte limit".
  errs::Result<std::string> ReadAll(const Entry& entry, uint64_t max_bytes) const;
  // At most the first max_bytes of the content. An entry that ends within the limit is read
  // to its end and checked; a longer one is cut at the limit without failure.
  errs::Result<std::string> ReadPrefix(const Entry& entry, uint64_t max_bytes) const;

  // Caps the decompressed bytes that all readers of this archive deliver in total, counted
  // from the opening (readers opened before the call share the count). A read that finds the
  // budget used up fails with ErrReadBudget; the bytes up to the budget are delivered first.
  // Without a call there is no cap.
  void SetReadBudget(uint64_t bytes) const;
  // Ends the reading of entries with c: once c has ended, opening an entry and every read of
  // an entry reader (opened before the call or after) fail with c's failure, looked at once
  // per entry and once per read call, so a long loop over the entries or through one large
  // entry stops within a piece. Called before the archive is read from several threads.
  // Without a call, reads do not look at any context.
  void SetStop(ctx::Context c) const;
  // Decompressed bytes delivered by all readers of this archive so far.
  uint64_t bytes_delivered() const;
  // True once a read was refused for want of budget.
  bool budget_exhausted() const;
  // Read calls made to the file so far, the opening's included.
  uint64_t file_reads() const;
  // Deflated entries inflated whole in one call so far (see kWholeEntryBytes), into a buffer
  // of their own or straight into a reader's buffer that holds all of the entry.
  uint64_t whole_inflates() const;

 private:
  Archive() = default;
  errs::Error ReadAt(char* buf, size_t n, uint64_t off) const;
  // DataOffset from the entry's local header.
  errs::Result<uint64_t> ReadDataOffset(const Entry& entry) const;
  // Reads every local header once, keeps each entry's data offset and checks for overlaps.
  errs::Error LocateData();
  // ErrOverlap when the compressed data of two entries share bytes. Takes the positions of
  // all entries and reorders them.
  errs::Error CheckOverlap(std::vector<uint32_t>& order) const;

  std::string path_;
  std::shared_ptr<const detail::ArchiveFile> file_;
  uint64_t file_size_ = 0;
  std::string comment_;
  std::vector<Entry> entries_;
  // By position in entries_: the offset of the entry's data, kept from the opening (the
  // largest value for an entry whose local header is missing or damaged).
  std::vector<uint64_t> data_offsets_;
};

}  // namespace vantor::zipx
