#include "internal/zipx/zip.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/iox/byteorder.h"
#include "internal/iox/file.h"
#include "internal/iox/pages.h"
#include "internal/rootfs/files.h"

namespace vantor::zipx {

const errs::Error ErrFormat = errs::New("zip: not a valid zip file");
const errs::Error ErrAlgorithm = errs::New("zip: unsupported compression algorithm");
const errs::Error ErrChecksum = errs::New("zip: checksum error");
const errs::Error ErrUnexpectedEOF = errs::New("unexpected EOF");
const errs::Error ErrOverlap = errs::New("zip: overlapping entries");
const errs::Error ErrNotRegular = errs::New("not a regular file");
const errs::Error ErrReadBudget = errs::New("zip: read budget exhausted");

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;

constexpr size_t kLocalHeaderLen = 30;
constexpr size_t kCentralHeaderLen = 46;
constexpr size_t kEndLen = 22;
constexpr size_t kEnd64Len = 56;
constexpr size_t kEnd64LocatorLen = 20;
constexpr size_t kMaxCommentLen = 0xffff;
constexpr uint16_t kZip64ExtraId = 0x0001;
// The end of the file searched first for the end record.
constexpr uint64_t kShortTail = 4096;

// Input buffer of a deflated entry's reader.
constexpr size_t kInflateBufferLen = 32 * 1024;
// Room beyond the recorded end given to zlib for the last bytes of an entry (see ReadDeflated).
constexpr size_t kInflateEndSlack = 1024;
size_t inflate_end_slack = kInflateEndSlack;
// Chunk size of the whole-entry readers.
constexpr size_t kReadChunk = 64 * 1024;
// Local headers, data descriptors and the data of entries up to kSmallEntry compressed bytes
// are read through one window of kWindowLen bytes of the file, so that an archive of many
// small entries costs about one read per window rather than several per entry.
constexpr size_t kWindowLen = 64 * 1024;
constexpr uint64_t kSmallEntry = 16 * 1024;
// The data offset of an entry whose local header is missing or damaged.
constexpr uint64_t kNoDataOffset = std::numeric_limits<uint64_t>::max();

// The limits of inflating entries whole (see kWholeEntryBytes), and the bytes the buffers of
// such entries hold now, over the whole process.
// Smaller entries are streamed: for them the fresh memory of a whole buffer costs about what
// the faster inflation saves.
constexpr uint64_t kWholeMinBytes = uint64_t{1} << 20;
uint64_t whole_entry_bytes = kWholeEntryBytes;
uint64_t whole_inflate_bytes = kWholeInflateBytes;
std::atomic<uint64_t> whole_held{0};

// Takes n bytes of the allowance for whole buffers; false when they do not fit.
bool reserveWhole(uint64_t n) {
  uint64_t held = whole_held.load();
  do {
    if (n > whole_inflate_bytes || held > whole_inflate_bytes - n) return false;
  } while (!whole_held.compare_exchange_weak(held, held + n));
  return true;
}

constexpr uint64_t kMaxInt64 = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

using iox::LoadLE16;
using iox::LoadLE32;
using iox::LoadLE64;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// a + b <= limit without overflow.
bool fitsWithin(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

// Reads the ZIP64 extended-information field for the values the fixed header marked as
// 0xffffffff. Like other readers, an uncompressed size of exactly 0xffffffff without the field
// is accepted (it can be genuine); a missing compressed size or offset is not.
errs::Error applyZip64Extra(Entry& e, const unsigned char* extra, size_t len, bool need_usize, bool need_csize,
                            bool need_offset) {
  while (len >= 4) {
    uint16_t id = LoadLE16(extra);
    size_t size = LoadLE16(extra + 2);
    extra += 4;
    len -= 4;
    if (size > len) break;
    if (id == kZip64ExtraId) {
      const unsigned char* f = extra;
      size_t left = size;
      auto take = [&](uint64_t& out) -> bool {
        if (left < 8) return false;
        out = LoadLE64(f);
        f += 8;
        left -= 8;
        return true;
      };
      if (need_usize) {
        if (!take(e.uncompressed_size)) return ErrFormat;
        need_usize = false;
      }
      if (need_csize) {
        if (!take(e.compressed_size)) return ErrFormat;
        need_csize = false;
      }
      if (need_offset) {
        if (!take(e.local_header_offset)) return ErrFormat;
        need_offset = false;
      }
    }
    extra += size;
    len -= size;
  }
  if (need_csize || need_offset) return ErrFormat;
  return {};
}

// The offset of the end-of-central-directory record in the tail of the file, or -1. The tail
// holds the last bytes of the file (up to the record and the longest comment). A record whose
// comment reaches exactly to the end of the file is preferred; otherwise the last one whose
// comment fits (trailing bytes after a comment are tolerated, as other readers do).
long findEndRecord(const std::string& tail) {
  if (tail.size() < kEndLen) return -1;
  const unsigned char* b = bytes(tail);
  long fallback = -1;
  for (long i = static_cast<long>(tail.size() - kEndLen); i >= 0; --i) {
    if (b[i] != 'P' || b[i + 1] != 'K' || b[i + 2] != 0x05 || b[i + 3] != 0x06) continue;
    size_t comment_len = LoadLE16(b + i + kEndLen - 2);
    size_t end = static_cast<size_t>(i) + kEndLen + comment_len;
    if (end == tail.size()) return i;
    if (end < tail.size() && fallback < 0) fallback = i;
  }
  return fallback;
}

// Arrays of at least this many bytes that are about to be written whole are filled in one call.
constexpr size_t kFillAtOnce = size_t{256} << 10;

// A page fault costs far more than filling the page, and the directory of an archive of many
// entries takes some MiB: its whole large pages are offered to the system as such, a few
// faults in place of hundreds, and an array of kFillAtOnce and more is filled in one call.
void prepareLargeArray(const void* p, size_t n) {
  iox::AdviseLargePages(p, n);
  if (n >= kFillAtOnce) iox::FillPages(p, n);
}

errs::Error pathError(const std::string& op, const std::string& path, int code) {
  return errs::NewPathError(op, path, code);
}

}  // namespace

// ---- Entry ----

bool Entry::IsDir() const {
  if (!name.empty() && name.back() == '/') return true;
  switch (creator_version >> 8) {
    case 3:   // Unix
    case 19:  // OS X
      return ((external_attrs >> 16) & 0xf000) == 0x4000;
    case 0:   // FAT
    case 11:  // NTFS
    case 14:  // VFAT
      return (external_attrs & 0x10) != 0;
    default: return false;
  }
}

DosTime Entry::Modified() const {
  DosTime t;
  t.year = 1980 + (dos_date >> 9);
  t.month = (dos_date >> 5) & 0xf;
  t.day = dos_date & 0x1f;
  t.hour = dos_time >> 11;
  t.minute = (dos_time >> 5) & 0x3f;
  t.second = (dos_time & 0x1f) * 2;
  return t;
}

// ---- The shared file ----

namespace detail {
struct ArchiveFile {
  iox::UniqueFd fd;
  std::string path;
  // What the entry readers have delivered, and the cap on it; shared by every reader.
  mutable std::atomic<uint64_t> delivered{0};
  mutable std::atomic<uint64_t> budget{std::numeric_limits<uint64_t>::max()};
  mutable std::atomic<bool> exhausted{false};
  // Read calls made to the file.
  mutable std::atomic<uint64_t> reads{0};
  // Entries inflated whole.
  mutable std::atomic<uint64_t> wholes{0};
  // The context that ends the reading of entries, once set (see Archive::SetStop).
  mutable std::optional<ctx::Context> stop;

  // stop's failure once it has ended, else nothing.
  errs::Error Stopped() const { return stop ? rootfs::CheckPiece(*stop) : errs::Error(); }

  // How many of want bytes may still be delivered (0 when the budget is used up).
  uint64_t Allowance(uint64_t want) const {
    uint64_t used = delivered.load(std::memory_order_relaxed);
    uint64_t cap = budget.load(std::memory_order_relaxed);
    return used >= cap ? 0 : std::min(want, cap - used);
  }
  void Deliver(uint64_t n) const { delivered.fetch_add(n, std::memory_order_relaxed); }

  // The window of the file that small reads are served from (see kWindowLen).
  mutable std::mutex window_mu;
  mutable std::unique_ptr<char[]> window;
  mutable uint64_t window_off = 0;
  mutable size_t window_len = 0;
  mutable size_t window_cap = 0;  // the window's room
  // The size of the file when it was opened: the window is not filled beyond it.
  uint64_t size = 0;

  // Reads exactly n bytes at off. A short read (the file ended) gives ErrUnexpectedEOF.
  errs::Error ReadFull(char* buf, size_t n, uint64_t off) const;
  // The same, from the window when it holds the bytes; otherwise a small read moves the
  // window to off (unless keep_window), and a larger one reads the file directly.
  errs::Error ReadSmall(char* buf, size_t n, uint64_t off, bool keep_window = false) const;
  // Fills the window with the file from off (window_mu held).
  errs::Error FillWindow(uint64_t off) const;
  // Whether the window holds the n bytes at off (window_mu held).
  bool Holds(uint64_t off, uint64_t n) const {
    return off >= window_off && n <= window_len && off - window_off <= window_len - n;
  }
};
}  // namespace detail

namespace {

// Reads exactly n bytes at off. A short read (the file ended) gives ErrUnexpectedEOF.
errs::Error preadFull(int fd, const std::string& path, char* buf, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(off));
    if (got < 0) {
      if (errno == EINTR) continue;
      return pathError("read", path, errno);
    }
    if (got == 0) return ErrUnexpectedEOF;
    buf += got;
    n -= static_cast<size_t>(got);
    off += static_cast<uint64_t>(got);
  }
  return {};
}

}  // namespace

namespace detail {

errs::Error ArchiveFile::ReadFull(char* buf, size_t n, uint64_t off) const {
  reads.fetch_add(1, std::memory_order_relaxed);
  return preadFull(fd.get(), path, buf, n, off);
}

errs::Error ArchiveFile::FillWindow(uint64_t off) const {
  // Not zero-filled: only the bytes read are ever copied out. A file smaller than the window
  // gets a window of its size.
  if (!window) {
    window_cap = static_cast<size_t>(std::clamp<uint64_t>(size, 1, kWindowLen));
    window = std::make_unique_for_overwrite<char[]>(window_cap);
  }
  window_off = off;
  window_len = 0;
  // Up to the size the file had when it was opened; a file that grew since is read on to
  // the window's end, one that shrank to where it ends now.
  const size_t want = off < size && size - off < window_cap ? static_cast<size_t>(size - off) : window_cap;
  while (window_len < want) {
    reads.fetch_add(1, std::memory_order_relaxed);
    ssize_t got = ::pread(fd.get(), window.get() + window_len, want - window_len, static_cast<off_t>(off + window_len));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      window_len = 0;
      return pathError("read", path, code);
    }
    if (got == 0) break;  // the end of the file
    window_len += static_cast<size_t>(got);
  }
  return {};
}

errs::Error ArchiveFile::ReadSmall(char* buf, size_t n, uint64_t off, bool keep_window) const {
  // Nothing to read (an entry without data), and buf may then be null: no copy, no window.
  if (n == 0) return {};
  std::unique_lock<std::mutex> lock(window_mu);
  if (!Holds(off, n)) {
    if (keep_window || n > kWindowLen / 4) {
      lock.unlock();
      return ReadFull(buf, n, off);
    }
    if (auto err = FillWindow(off)) return err;
    if (window_len < n) return ErrUnexpectedEOF;
  }
  std::memcpy(buf, window.get() + (off - window_off), n);
  return {};
}

}  // namespace detail

std::function<void()> replaceWholeInflateLimitsForTesting(uint64_t entry_bytes, uint64_t total_bytes) {
  const uint64_t old_entry = std::exchange(whole_entry_bytes, entry_bytes);
  const uint64_t old_total = std::exchange(whole_inflate_bytes, total_bytes);
  return [old_entry, old_total] {
    whole_entry_bytes = old_entry;
    whole_inflate_bytes = old_total;
  };
}

std::function<void()> replaceInflateEndSlackForTesting(size_t slack) {
  const size_t old = std::exchange(inflate_end_slack, slack);
  return [old] { inflate_end_slack = old; };
}

errs::Error Archive::ReadAt(char* buf, size_t n, uint64_t off) const { return file_->ReadSmall(buf, n, off); }

// ---- Opening ----

Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

errs::Result<Archive> Archive::Open(const std::string& path) {
  // Opened without blocking, so that a named pipe is refused below instead of waiting for a
  // writer; a regular file reads the same either way.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return pathError("open", path, errno);
  auto file = std::make_shared<detail::ArchiveFile>();
  file->fd = iox::UniqueFd(fd);
  file->path = path;

  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return errs::Make<errs::PathError>("open", path, ErrNotRegular);
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

  Archive a;
  a.path_ = path;
  a.file_ = file;
  a.file_size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const uint64_t size = a.file_size_;
  file->size = size;
  if (size <= kWindowLen) {
    // A small archive is read whole, once: every read below and every entry's are served
    // from the window.
    std::lock_guard<std::mutex> lock(file->window_mu);
    if (auto err = file->FillWindow(0)) return err;
  }

  // The end record sits in the last 22 + 65535 bytes. Nearly every archive has a short
  // comment or none, so the last few KiB are searched first: a record whose comment reaches
  // exactly to the end there is the one a search of the whole tail finds first, too.
  const uint64_t most_tail = std::min<uint64_t>(size, kEndLen + kMaxCommentLen);
  uint64_t tail_len = std::min<uint64_t>(most_tail, kShortTail);
  std::string tail;
  long pos = -1;
  for (;;) {
    tail.resize(tail_len);
    if (tail_len > 0) {
      if (auto err = a.ReadAt(tail.data(), tail.size(), size - tail_len)) {
        return errs::Is(err, ErrUnexpectedEOF) ? ErrFormat : err;
      }
    }
    pos = findEndRecord(tail);
    if (tail_len == most_tail) break;
    if (pos >= 0 && static_cast<size_t>(pos) + kEndLen + LoadLE16(bytes(tail) + pos + kEndLen - 2) == tail.size())
      break;
    tail_len = most_tail;
  }
  if (pos < 0) return ErrFormat;
  const unsigned char* end = bytes(tail) + pos;
  uint64_t end_offset = size - tail_len + static_cast<uint64_t>(pos);
  uint64_t records = LoadLE16(end + 10);
  uint64_t dir_size = LoadLE32(end + 12);
  uint64_t dir_offset = LoadLE32(end + 16);
  a.comment_.assign(reinterpret_cast<const char*>(end) + kEndLen, LoadLE16(end + 20));
  bool zip64 = false;

  // Values at their maximum say the real ones are in the ZIP64 end record, found through the
  // locator just before the end record.
  if (records == 0xffff || dir_size == 0xffffffff || dir_offset == 0xffffffff) {
    if (end_offset >= kEnd64LocatorLen) {
      unsigned char loc[kEnd64LocatorLen];
      if (auto err = a.ReadAt(reinterpret_cast<char*>(loc), sizeof loc, end_offset - kEnd64LocatorLen)) return err;
      if (LoadLE32(loc) == kEnd64LocatorSig && LoadLE32(loc + 16) == 1) {
        uint64_t rec_offset = LoadLE64(loc + 8);
        if (!fitsWithin(rec_offset, kEnd64Len, end_offset - kEnd64LocatorLen)) return ErrFormat;
        unsigned char rec[kEnd64Len];
        if (auto err = a.ReadAt(reinterpret_cast<char*>(rec), sizeof rec, rec_offset)) return err;
        if (LoadLE32(rec) != kEnd64Sig) return ErrFormat;
        records = LoadLE64(rec + 32);
        dir_size = LoadLE64(rec + 40);
        dir_offset = LoadLE64(rec + 48);
        end_offset = rec_offset;
        zip64 = true;
      }
    }
  }

  // The directory ends where the end records begin. Data before the archive proper (a
  // self-extracting stub) shifts every recorded offset by the same amount.
  if (dir_size > end_offset || dir_offset > end_offset - dir_size) return ErrFormat;
  // The directory is read whole and becomes the entry list: bound both before allocating.
  if (dir_size > kMaxDirectoryBytes) {
    return errs::Errorf("zip: central directory of %d bytes is over the %d-byte limit", dir_size, kMaxDirectoryBytes);
  }
  if (zip64 && records > kMaxEntries) return errs::Errorf("zip: more than %d entries", kMaxEntries);
  uint64_t base = end_offset - dir_size - dir_offset;
  if (base > 0 && dir_size > 0) {
    // Some writers record a directory size that does not match; when a directory header sits
    // right at the recorded offset, believe the offset.
    unsigned char sig[4];
    if (!a.ReadAt(reinterpret_cast<char*>(sig), 4, dir_offset) && LoadLE32(sig) == kCentralHeaderSig) base = 0;
  }
  const uint64_t dir_start = base + dir_offset;

  // The directory is parsed through a window that holds at least one whole header (at most
  // 46 + 3 * 65535 bytes), so that its size costs no memory beyond the entry list.
  constexpr size_t kDirWindowLen = 256 * 1024;
  const size_t window_len = static_cast<size_t>(std::min<uint64_t>(dir_size, kDirWindowLen));
  std::unique_ptr<unsigned char[]> own_window;
  unsigned char* window = nullptr;
  size_t at = 0, held = 0;     // the unparsed bytes are window[at, held)
  uint64_t unread = dir_size;  // directory bytes not yet in the window
  if (dir_size > 0 && dir_size <= kWindowLen) {
    // A directory that fits in the file's window is read into it in one call and parsed where
    // it lies; the same memory then serves the local headers. (The archive is not shared yet.)
    if (!file->Holds(dir_start, dir_size)) {
      std::lock_guard<std::mutex> lock(file->window_mu);
      if (auto err = file->FillWindow(dir_start)) return err;
    }
    if (!file->Holds(dir_start, dir_size)) {
      return ErrFormat;  // the file ends inside the directory
    }
    window = reinterpret_cast<unsigned char*>(file->window.get()) + (dir_start - file->window_off);
    held = static_cast<size_t>(dir_size);
    unread = 0;
  } else {
    own_window = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(window_len, 1));
    window = own_window.get();
  }
  // Makes at least want unparsed bytes available when the directory has them; false when not.
  // Bytes held in the file's window are never moved.
  auto have = [&](size_t want) -> errs::Result<bool> {
    if (held - at >= want) return true;
    if (unread == 0) return false;
    std::memmove(window, window + at, held - at);
    held -= at;
    at = 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(window_len - held, unread));
    if (take > 0) {
      if (auto err = a.ReadAt(reinterpret_cast<char*>(window) + held, take, dir_start + (dir_size - unread))) {
        return errs::Is(err, ErrUnexpectedEOF) ? ErrFormat : err;
      }
      held += take;
      unread -= take;
    }
    return held >= want;
  };

  // Never trust the recorded count for an allocation: each header takes at least 46 bytes.
  a.entries_.reserve(std::min<uint64_t>(records, dir_size / kCentralHeaderLen));
  prepareLargeArray(a.entries_.data(), a.entries_.capacity() * sizeof(Entry));
  for (;;) {
    auto more = have(4);
    if (!more.ok()) return more.error();
    if (!*more || LoadLE32(window + at) != kCentralHeaderSig) break;
    if (auto fixed = have(kCentralHeaderLen); !fixed.ok() || !*fixed) return fixed.ok() ? ErrFormat : fixed.error();
    const unsigned char* p = window + at;
    size_t name_len = LoadLE16(p + 28), extra_len = LoadLE16(p + 30), comment_len = LoadLE16(p + 32);
    size_t rec_len = kCentralHeaderLen + name_len + extra_len + comment_len;
    if (auto whole = have(rec_len); !whole.ok() || !*whole) return whole.ok() ? ErrFormat : whole.error();
    p = window + at;
    // The classic end record's count is only 16 bits wide, so the count is checked here too.
    if (a.entries_.size() >= kMaxEntries) return errs::Errorf("zip: more than %d entries", kMaxEntries);
    Entry& e = a.entries_.emplace_back();
    e.creator_version = LoadLE16(p + 4);
    e.flags = LoadLE16(p + 8);
    e.method = LoadLE16(p + 10);
    e.dos_time = LoadLE16(p + 12);
    e.dos_date = LoadLE16(p + 14);
    e.crc32 = LoadLE32(p + 16);
    uint32_t csize = LoadLE32(p + 20), usize = LoadLE32(p + 24), offset = LoadLE32(p + 42);
    e.compressed_size = csize;
    e.uncompressed_size = usize;
    e.local_header_offset = offset;
    e.external_attrs = LoadLE32(p + 38);
    e.name = std::string(reinterpret_cast<const char*>(p) + kCentralHeaderLen, name_len);
    if (auto err = applyZip64Extra(e, p + kCentralHeaderLen + name_len, extra_len, usize == 0xffffffff,
                                   csize == 0xffffffff, offset == 0xffffffff)) {
      return err;
    }
    if (e.local_header_offset > kMaxInt64 - base) return ErrFormat;
    e.local_header_offset += base;
    at += rec_len;
  }
  own_window.reset();
  // The classic record holds only 16 bits of the count (archives with more entries often
  // leave it truncated); the ZIP64 record holds all of it.
  uint64_t found = a.entries_.size();
  if (zip64 ? found != records : (found & 0xffff) != (records & 0xffff)) return ErrFormat;
  if (auto err = a.LocateData()) return err;
  return a;
}

errs::Error Archive::LocateData() {
  // The local headers are read in file order, so that neighbours come from one window of the
  // file; each entry's data offset is kept for its readers.
  std::vector<uint32_t> order;  // the count is capped far below 2^32
  order.reserve(entries_.size());
  prepareLargeArray(order.data(), entries_.size() * sizeof(uint32_t));
  for (size_t i = 0; i < entries_.size(); ++i) order.push_back(static_cast<uint32_t>(i));
  auto by_header = [this](uint32_t a, uint32_t b) {
    return entries_[a].local_header_offset < entries_[b].local_header_offset;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_header)) std::sort(order.begin(), order.end(), by_header);
  data_offsets_.reserve(entries_.size());
  prepareLargeArray(data_offsets_.data(), entries_.size() * sizeof(uint64_t));
  data_offsets_.assign(entries_.size(), kNoDataOffset);
  for (uint32_t i : order) {
    auto data = ReadDataOffset(entries_[i]);
    if (data.ok()) {
      data_offsets_[i] = *data;
    } else if (!errs::Is(data.error(), ErrFormat)) {
      return data.error();  // the system's failure
    }
  }
  return CheckOverlap(order);
}

errs::Error Archive::CheckOverlap(std::vector<uint32_t>& order) const {
  // The compressed data of each entry, as its local header places it. Bytes that two entries
  // share would be inflated once for each; empty data costs nothing and is left out, and so
  // are entries whose local header is missing or whose data lies outside the file: they fail
  // when read, as before.
  std::erase_if(order,
                [this](uint32_t i) { return entries_[i].compressed_size == 0 || data_offsets_[i] == kNoDataOffset; });
  // Sorted by start, a range that begins before the furthest end seen so far overlaps an
  // earlier one.
  auto by_data = [this](uint32_t a, uint32_t b) { return data_offsets_[a] < data_offsets_[b]; };
  if (!std::is_sorted(order.begin(), order.end(), by_data)) std::sort(order.begin(), order.end(), by_data);
  uint64_t reach = 0;
  for (uint32_t i : order) {
    const uint64_t start = data_offsets_[i];
    if (start < reach) return ErrOverlap;
    reach = std::max(reach, start + entries_[i].compressed_size);
  }
  return {};
}

// ---- Entry data ----

errs::Result<uint64_t> Archive::DataOffset(const Entry& entry) const {
  // An entry of this archive's list has its offset from the opening; a copy is looked up anew.
  if (!entries_.empty() && &entry >= entries_.data() && &entry < entries_.data() + entries_.size() &&
      data_offsets_.size() == entries_.size()) {
    const uint64_t data = data_offsets_[static_cast<size_t>(&entry - entries_.data())];
    if (data == kNoDataOffset) return ErrFormat;
    return data;
  }
  return ReadDataOffset(entry);
}

errs::Result<uint64_t> Archive::ReadDataOffset(const Entry& entry) const {
  const uint64_t size = file_size_;
  if (!fitsWithin(entry.local_header_offset, kLocalHeaderLen, size)) return ErrFormat;
  unsigned char h[kLocalHeaderLen];
  if (auto err = file_->ReadSmall(reinterpret_cast<char*>(h), sizeof h, entry.local_header_offset)) {
    return errs::Is(err, ErrUnexpectedEOF) ? ErrFormat : err;
  }
  if (LoadLE32(h) != kLocalHeaderSig) return ErrFormat;
  uint64_t data = entry.local_header_offset + kLocalHeaderLen + LoadLE16(h + 26) + LoadLE16(h + 28);
  if (data > size || !fitsWithin(data, entry.compressed_size, size)) return ErrFormat;
  return data;
}

namespace {

// A raw-deflate stream state and its input buffer. Setting one up costs some 40 KiB of
// allocations, more than inflating a small entry, so each thread keeps one spare to reuse.
struct inflater {
  z_stream strm{};
  bool ready = false;
  // Not zero-filled: every byte is read into before it is used.
  std::unique_ptr<unsigned char[]> in = std::make_unique_for_overwrite<unsigned char[]>(kInflateBufferLen);

  inflater() = default;
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
  ~inflater() {
    if (ready) inflateEnd(&strm);
  }
};

thread_local std::unique_ptr<inflater> spare_inflater;

// A stream state ready for a new entry, or null when zlib cannot start one.
std::unique_ptr<inflater> takeInflater() {
  std::unique_ptr<inflater> inf = std::move(spare_inflater);
  if (inf && inflateReset(&inf->strm) == Z_OK) {
    inf->strm.next_in = nullptr;  // input the last entry left over is not this one's
    inf->strm.avail_in = 0;
    return inf;
  }
  inf = std::make_unique<inflater>();
  if (inflateInit2(&inf->strm, -MAX_WBITS) != Z_OK) return nullptr;
  inf->ready = true;
  return inf;
}

void giveBackInflater(std::unique_ptr<inflater> inf) {
  if (inf && !spare_inflater) spare_inflater = std::move(inf);
}

// The whole-buffer decompressor, one a thread, kept for the thread's later entries.
struct decompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
thread_local std::unique_ptr<libdeflate_decompressor, decompressorFree> whole_decompressor;

// The compressed bytes of an entry inflated straight into its reader's buffer (see
// TryDirect), one buffer a thread, kept for the thread's later entries.
constexpr uint64_t kDirectMaxCompressed = uint64_t{256} << 10;
thread_local std::unique_ptr<unsigned char[]> direct_input;
thread_local size_t direct_input_len = 0;

// Room for n compressed bytes (at most kDirectMaxCompressed), not zero-filled.
unsigned char* directInput(size_t n) {
  if (n > direct_input_len) {
    const size_t len = std::min<size_t>(std::max(n, 2 * direct_input_len), kDirectMaxCompressed);
    direct_input = std::make_unique_for_overwrite<unsigned char[]>(len);
    direct_input_len = len;
  }
  return direct_input.get();
}

// Anonymous memory of at least n bytes in whole large pages, on a large-page boundary,
// offered as large pages and filled in at once: faulting in a buffer a small page at a time
// as it fills costs about as much as inflating into it. Empty (data null) when the system has
// no memory for it.
struct largeMapping {
  void* base = nullptr;
  size_t len = 0;
  unsigned char* data = nullptr;

  largeMapping() = default;
  largeMapping(const largeMapping&) = delete;
  largeMapping& operator=(const largeMapping&) = delete;
  largeMapping& operator=(largeMapping&& o) noexcept {
    std::swap(base, o.base);
    std::swap(len, o.len);
    std::swap(data, o.data);
    return *this;
  }
  largeMapping(largeMapping&& o) noexcept { *this = std::move(o); }
  ~largeMapping() {
    if (base) ::munmap(base, len);
  }
  explicit operator bool() const { return data != nullptr; }
};

// n rounded up to whole large pages.
size_t largePages(uint64_t n) {
  return static_cast<size_t>((n + iox::kLargePage - 1) & ~uint64_t{iox::kLargePage - 1});
}

largeMapping mapLarge(size_t n) {
  largeMapping m;
  n = largePages(n);
  // One large page more than asked, for the alignment; its unused part is never touched.
  const size_t len = n + iox::kLargePage;
  void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return m;
  m.base = p;
  m.len = len;
  m.data =
      reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + iox::kLargePage - 1) & ~(iox::kLargePage - 1));
  prepareLargeArray(m.data, n);
  return m;
}

}  // namespace

struct EntryReader::State {
  std::shared_ptr<const detail::ArchiveFile> file;
  uint16_t method = 0;
  uint64_t data_offset = 0;
  uint64_t compressed = 0;
  uint64_t expected = 0;  // uncompressed size
  uint32_t expected_crc = 0;
  bool has_descriptor = false;
  bool small = false;      // read through the file's window
  uint64_t will_read = 0;  // the most the caller means to read

  uint64_t consumed = 0;  // compressed bytes taken from the file
  uint64_t produced = 0;  // decompressed bytes delivered
  uint32_t crc = 0;
  bool done = false;
  bool stream_ended = false;  // zlib returned the end of the deflate stream
  errs::Error err;

  std::unique_ptr<inflater> inf;  // deflated entries only

  // A deflated entry inflated whole: its content, delivered from here (see TryWhole).
  bool whole_tried = false;
  bool whole_rejected = false;  // InflateWhole rejected the entry's data
  bool in_whole = false;
  largeMapping whole;
  uint64_t whole_reserved = 0;  // bytes of the process's allowance held

  ~State() {
    giveBackInflater(std::move(inf));
    ReleaseWhole(whole_reserved);
  }

  void ReleaseWhole(uint64_t n) {
    whole_held.fetch_sub(n);
    whole_reserved -= n;
  }

  errs::Error ReadFile(char* buf, size_t n, uint64_t off) const {
    // A large entry's reads use the window only when it already holds them (the whole of a
    // small archive), and never move it away from the small entries' neighbourhood.
    return file->ReadSmall(buf, n, off, !small);
  }

  errs::Error Fail(errs::Error e) {
    err = std::move(e);
    return err;
  }

  // The size and CRC checks at the end of the data.
  errs::Error Finish() {
    if (produced != expected) return Fail(ErrUnexpectedEOF);
    if (has_descriptor) {
      // The descriptor after the data repeats the CRC (optionally behind a signature); the
      // sizes in it are ambiguous (32 or 64 bits) and the directory's are used instead.
      unsigned char d[8];
      if (auto e = ReadFile(reinterpret_cast<char*>(d), sizeof d, data_offset + compressed)) return Fail(e);
      uint32_t desc_crc = LoadLE32(d) == kDataDescriptorSig ? LoadLE32(d + 4) : LoadLE32(d);
      if (desc_crc != expected_crc) return Fail(ErrChecksum);
    }
    if (!CrcAccepted(crc)) return Fail(ErrChecksum);
    done = true;
    return {};
  }

  // Whether sum, the CRC-32 of the whole content, passes the check Finish makes. A zero CRC
  // without a descriptor is how some writers say "not recorded".
  bool CrcAccepted(uint32_t sum) const { return sum == expected_crc || (!has_descriptor && expected_crc == 0); }

  // The part of want that the archive's read budget still allows; ErrReadBudget (kept)
  // when it allows nothing.
  errs::Result<uint64_t> Allow(uint64_t want) {
    uint64_t allowed = file->Allowance(want);
    if (want > 0 && allowed == 0) {
      file->exhausted.store(true, std::memory_order_relaxed);
      return Fail(ErrReadBudget);
    }
    return allowed;
  }

  errs::Result<size_t> ReadStored(char* buf, size_t n) {
    auto allowed = Allow(std::min<uint64_t>(n, expected - produced));
    if (!allowed.ok()) return allowed.error();
    size_t want = static_cast<size_t>(*allowed);
    if (want > 0) {
      if (auto e = ReadFile(buf, want, data_offset + produced)) return Fail(e);
      crc = libdeflate_crc32(crc, buf, want);
      produced += want;
      file->Deliver(want);
    }
    if (produced == expected) {
      // The bytes are delivered first; a failed check is what the next read returns.
      if (auto e = Finish(); e && want == 0) return e;
    }
    return want;
  }

  // Reads the entry's compressed bytes into in and inflates them in one call into
  // out[0..expected). The content's CRC-32 when the data inflated cleanly to exactly the
  // recorded size and its CRC-32 passes the check Finish makes; nothing otherwise. When the
  // data itself was rejected, whole_rejected is set: inflating it again fails the same way.
  std::optional<uint32_t> InflateWhole(unsigned char* in, unsigned char* out) {
    if (!whole_decompressor) whole_decompressor.reset(libdeflate_alloc_decompressor());
    if (!whole_decompressor) return std::nullopt;
    const size_t in_len = static_cast<size_t>(compressed);
    if (ReadFile(reinterpret_cast<char*>(in), in_len, data_offset)) return std::nullopt;
    const size_t out_len = static_cast<size_t>(expected);
    size_t in_used = 0, out_made = 0;
    const bool inflated = libdeflate_deflate_decompress_ex(whole_decompressor.get(), in, in_len, out, out_len, &in_used,
                                                           &out_made) == LIBDEFLATE_SUCCESS &&
                          out_made == out_len;
    const uint32_t sum = inflated ? libdeflate_crc32(0, out, out_len) : 0;
    if (!inflated || !CrcAccepted(sum)) {
      whole_rejected = true;
      return std::nullopt;
    }
    return sum;
  }

  // At the first read of a deflated entry when the caller's buffer holds all of it and the
  // caller means to read it all: inflates it in one call straight into that buffer, which
  // needs no stream state and no buffer of its own beyond the compressed bytes. As with
  // TryWhole, the result counts only when InflateWhole accepts it and the read budget covers
  // it; then the whole entry is delivered by this read and true is returned. Otherwise nothing
  // is delivered and the entry goes on as before (the stream overwrites the buffer from its
  // start). An entry with no compressed bytes, which cannot hold a deflate stream, is left to
  // the stream, which reports it short.
  bool TryDirect(char* buf, size_t n) {
    if (expected == 0 || n < expected || expected > will_read || expected > whole_entry_bytes || compressed == 0 ||
        compressed > kDirectMaxCompressed) {
      return false;
    }
    if (file->Allowance(expected) < expected) return false;
    const auto sum = InflateWhole(directInput(static_cast<size_t>(compressed)), reinterpret_cast<unsigned char*>(buf));
    if (!sum) return false;
    if (file->Allowance(expected) < expected) return false;
    crc = *sum;
    produced = expected;
    file->Deliver(expected);
    file->wholes.fetch_add(1, std::memory_order_relaxed);
    (void)Finish();  // a failed check is kept: the next read returns it
    return true;
  }

  // Before the first read of a deflated entry: inflates it whole in one call when the caller
  // reads it to its end, both its sizes are within the per-entry limit, the read budget still
  // covers it and the process's allowance has room for its buffers. The result is used only
  // when InflateWhole accepts it; anything else (damaged data, wrong sizes, a failed read)
  // leaves the entry to the stream, which then meets the failure at the same byte and reports
  // it the same way. Data TryDirect already inflated and rejected is not inflated again.
  // Nothing is delivered before the choice is made.
  void TryWhole() {
    if (whole_rejected || expected < kWholeMinBytes || expected > whole_entry_bytes || compressed > whole_entry_bytes ||
        expected > will_read) {
      return;
    }
    if (file->Allowance(expected) < expected) return;
    // The content, then the compressed bytes, in one mapping.
    const size_t out_len = static_cast<size_t>(expected);
    const size_t len = largePages(expected + compressed);
    if (!reserveWhole(len)) return;
    whole_reserved = len;
    whole = mapLarge(len);
    const auto sum = whole ? InflateWhole(whole.data + out_len, whole.data) : std::nullopt;
    if (!sum) {
      whole = {};
      ReleaseWhole(whole_reserved);
      return;
    }
    crc = *sum;
    in_whole = true;
    file->wholes.fetch_add(1, std::memory_order_relaxed);
  }

  // Delivers the next bytes of an entry inflated whole, as the stream would: within the read
  // budget, and with Finish (the data descriptor's CRC) after the last byte.
  errs::Result<size_t> ReadWhole(char* buf, size_t n) {
    auto allowed = Allow(std::min<uint64_t>(n, expected - produced));
    if (!allowed.ok()) return allowed.error();
    const size_t want = static_cast<size_t>(*allowed);
    std::memcpy(buf, whole.data + produced, want);
    produced += want;
    file->Deliver(want);
    if (produced == expected) {
      whole = {};
      ReleaseWhole(whole_reserved);
      if (auto e = Finish(); e && want == 0) return e;
    }
    return want;
  }

  // Feeds the next window of compressed bytes when zlib has used up its input. False when
  // the compressed data is exhausted.
  errs::Result<bool> Refill() {
    z_stream& strm = inf->strm;
    if (strm.avail_in > 0) return true;
    if (consumed >= compressed) return false;
    size_t take = static_cast<size_t>(std::min<uint64_t>(kInflateBufferLen, compressed - consumed));
    if (auto e = ReadFile(reinterpret_cast<char*>(inf->in.get()), take, data_offset + consumed)) return e;
    consumed += take;
    strm.next_in = inf->in.get();
    strm.avail_in = static_cast<uInt>(take);
    return true;
  }

  // One inflate step into out[0..room); the count produced, or -1 at the end of the stream.
  // On a failure after zlib ran, made (when given) holds the bytes it wrote before failing.
  errs::Result<long> Inflate(unsigned char* out, size_t room, long* made = nullptr) {
    auto more = Refill();
    if (!more.ok()) return more.error();
    z_stream& strm = inf->strm;
    strm.next_out = out;
    strm.avail_out = static_cast<uInt>(room);
    int ret = inflate(&strm, Z_NO_FLUSH);
    long got = static_cast<long>(room - strm.avail_out);
    if (made) *made = got;
    switch (ret) {
      case Z_OK: break;
      case Z_STREAM_END: stream_ended = true; return got > 0 ? got : -1;
      case Z_BUF_ERROR:
        // No progress possible: zlib wants input and there is none left.
        if (got == 0) return errs::Error(ErrUnexpectedEOF);
        break;
      case Z_MEM_ERROR: return errs::New("zip: out of memory inflating entry");
      default: return errs::Errorf("flate: corrupt input before offset %d", static_cast<int64_t>(strm.total_in));
    }
    if (got == 0 && !*more && strm.avail_in == 0) return errs::Error(ErrUnexpectedEOF);
    return got;
  }

  errs::Result<size_t> ReadDeflated(char* buf, size_t n) {
    if (!inf) {
      inf = takeInflater();
      if (!inf) return Fail(errs::New("zip: cannot start inflating entry"));
    }
    size_t total = 0;
    // Deliver data until the caller's buffer has something or the entry's size is reached.
    while (total == 0 && produced < expected) {
      auto allowed = Allow(std::min<uint64_t>({n, expected - produced, uint64_t{1} << 30}));
      if (!allowed.ok()) return allowed.error();
      size_t room = static_cast<size_t>(*allowed);
      // When the room reaches the recorded end and the caller's buffer has space beyond it,
      // zlib gets some of that space too: it then decodes the last bytes with its fast decoder
      // (which wants 258 bytes of room) and meets the end of the stream in the same call.
      // Output beyond the recorded size is never delivered: it shows that size is wrong, which
      // the next read reports, as it reports a failure met after the last recorded byte.
      const bool to_end = room == expected - produced;
      const size_t give = to_end && n > room ? std::min(n, room + inflate_end_slack) : room;
      long made = 0;
      auto got = Inflate(reinterpret_cast<unsigned char*>(buf), give, &made);
      errs::Error after_end;
      if (!got.ok()) {
        if (!to_end || static_cast<size_t>(made) < room) return Fail(got.error());
        // Output beyond the recorded size came before the failure: that is what is reported.
        after_end = static_cast<size_t>(made) > room ? ErrFormat : got.error();
        got = static_cast<long>(room);
      } else if (*got > static_cast<long>(room)) {
        after_end = ErrFormat;
        got = static_cast<long>(room);
      }
      if (*got < 0) return Fail(ErrUnexpectedEOF);  // the stream ended short of the size
      crc = libdeflate_crc32(crc, buf, static_cast<size_t>(*got));
      produced += static_cast<uint64_t>(*got);
      total += static_cast<size_t>(*got);
      file->Deliver(static_cast<uint64_t>(*got));
      if (after_end) {
        err = std::move(after_end);
        return total;  // delivered; the failure is what the next read returns
      }
    }
    if (produced == expected) {
      // The stream must end here: more output means the recorded size is wrong.
      auto check = [&]() -> errs::Error {
        for (;;) {
          // Once zlib met the end of the stream, another call says so again without output;
          // it is made only when it would first read more of the file, as the check always did.
          if (stream_ended && (inf->strm.avail_in > 0 || consumed >= compressed)) break;
          unsigned char extra;
          auto got = Inflate(&extra, 1);
          if (!got.ok()) return Fail(got.error());
          if (*got > 0) return Fail(ErrFormat);
          if (*got < 0) break;
        }
        return Finish();
      };
      // The bytes are delivered first; a failed check is what the next read returns.
      if (auto e = check(); e && total == 0) return e;
    }
    return total;
  }
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

errs::Result<size_t> EntryReader::Read(char* buf, size_t n) {
  State& s = *state_;
  if (s.err) return s.err;
  if (s.done) return size_t{0};
  if (n == 0) return size_t{0};
  if (auto e = s.file->Stopped()) return s.Fail(e);
  if (s.method == kMethodStore) return s.ReadStored(buf, n);
  if (!s.whole_tried) {
    s.whole_tried = true;
    if (s.TryDirect(buf, n)) return static_cast<size_t>(s.produced);
    s.TryWhole();
  }
  return s.in_whole ? s.ReadWhole(buf, n) : s.ReadDeflated(buf, n);
}

bool EntryReader::done() const { return state_->done; }

void Archive::SetStop(ctx::Context c) const { file_->stop = std::move(c); }
void Archive::SetReadBudget(uint64_t bytes) const { file_->budget.store(bytes, std::memory_order_relaxed); }
uint64_t Archive::bytes_delivered() const { return file_->delivered.load(std::memory_order_relaxed); }
bool Archive::budget_exhausted() const { return file_->exhausted.load(std::memory_order_relaxed); }
uint64_t Archive::file_reads() const { return file_->reads.load(std::memory_order_relaxed); }
uint64_t Archive::whole_inflates() const { return file_->wholes.load(std::memory_order_relaxed); }
uint64_t EntryReader::bytes_read() const { return state_->produced; }

errs::Result<EntryReader> Archive::OpenEntry(const Entry& entry, uint64_t will_read) const {
  if (auto err = file_->Stopped()) return err;
  auto offset = DataOffset(entry);
  if (!offset.ok()) return offset.error();
  if (entry.method != kMethodStore && entry.method != kMethodDeflate) return ErrAlgorithm;
  if (entry.method == kMethodStore && entry.compressed_size != entry.uncompressed_size) return ErrFormat;
  auto s = std::make_unique<EntryReader::State>();
  s->file = file_;
  s->method = entry.method;
  s->data_offset = *offset;
  s->compressed = entry.compressed_size;
  s->expected = entry.uncompressed_size;
  s->expected_crc = entry.crc32;
  s->has_descriptor = entry.HasDataDescriptor();
  s->small = entry.compressed_size <= kSmallEntry;
  s->will_read = will_read;
  s->crc = 0;
  return EntryReader(std::move(s));
}

errs::Result<std::string> Archive::ReadAll(const Entry& entry, uint64_t max_bytes) const {
  if (entry.uncompressed_size > max_bytes) {
    return errs::Errorf("zip: entry %q is %d bytes, over the %d-byte limit", entry.name, entry.uncompressed_size,
                        max_bytes);
  }
  return ReadPrefix(entry, max_bytes);
}

errs::Result<std::string> Archive::ReadPrefix(const Entry& entry, uint64_t max_bytes) const {
  auto r = OpenEntry(entry, max_bytes);
  if (!r.ok()) return r.error();
  std::string out;
  // The recorded size is only a hint for the allocation, never trusted beyond the limit.
  out.reserve(static_cast<size_t>(std::min<uint64_t>({entry.uncompressed_size, max_bytes, uint64_t{64} << 20})));
  // An entry of up to a MiB is asked for in one read, which a deflated one can then be
  // inflated by in one call (see TryDirect); larger ones in chunks.
  const uint64_t chunk = std::max<uint64_t>(kReadChunk, std::min<uint64_t>(entry.uncompressed_size, kWholeMinBytes));
  while (out.size() < max_bytes && !r->done()) {
    size_t old = out.size();
    // Never past the recorded size (a reader delivers no more), so the string grows into
    // what was reserved and is never moved; one byte more asks for the end's verdict.
    size_t want = static_cast<size_t>(std::min<uint64_t>(
        {chunk, max_bytes - old,
         std::max<uint64_t>(entry.uncompressed_size - std::min<uint64_t>(old, entry.uncompressed_size), 1)}));
    out.resize(old + want);
    auto got = r->Read(out.data() + old, want);
    if (!got.ok()) return got.error();
    out.resize(old + *got);
    if (*got == 0) break;
  }
  // The last bytes may have come with a failed check, which a read of nothing reports.
  if (auto verdict = r->Read(nullptr, 0); !verdict.ok()) return verdict.error();
  return out;
}

}  // namespace vantor::zipx
