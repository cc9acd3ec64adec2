// The scan context: what one Scan call knows about its archive, shared by every scanner. The
// central directory is read once when the archive is opened; entry content is decompressed
// only on demand and every read is bounded, so memory does not grow with the archive.
// Private to the package (the scanners' files include it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/preflight/manifest.h"
#include "internal/preflight/options.h"
#include "internal/preflight/sdk_index.h"
#include "internal/zipx/zip.h"

namespace vantor::preflight {

// One archive entry: its name, compressed and uncompressed sizes; scanContext::open gives
// its decompressed content.
using archiveEntry = zipx::Entry;

// The ABI folder of a native-library path: the part after a leading "lib/", else after a
// leading "base/lib/", else after the first "/lib/", up to its first "/" (which must exist
// and must not come first). lib/arm64-v8a/libfoo.so gives arm64-v8a; lib/libz.so gives none.
std::optional<std::string> nativeLibABI(std::string_view name);

// A scan's budget of decompressed bytes, for all its reads of entry content together: a
// floor (kScanBudgetFloor, above what the per-entry read limits allow a few entries) plus
// kScanBudgetPerArchiveByte bytes per byte of the archive file. A real build reads about
// twice its size through a scan; a crafted one (many small streams each inflating to the
// per-entry limits) could otherwise keep a scan busy for hours. What is read after the budget
// is used up is passed over, and the driver reports it as a finding.
inline constexpr uint64_t kScanBudgetFloor = uint64_t{512} << 20;
inline constexpr uint64_t kScanBudgetPerArchiveByte = 16;
uint64_t scanReadBudget(uint64_t archive_bytes);
// Replaces the budget's floor until the returned function is called. For tests.
std::function<void()> replaceScanBudgetFloorForTesting(uint64_t floor);

// How many threads a scan may use to inflate and search large entries side by side, the
// calling thread included: the processors the process may run on, at most kMaxScanThreads.
inline constexpr unsigned kMaxScanThreads = 8;
unsigned scanThreads();
// Replaces scanThreads() until the returned function is called (1 runs every scan on the
// calling thread alone). For tests.
std::function<void()> replaceScanThreadsForTesting(unsigned threads);

// Runs job(0) .. job(n-1), each once, on up to scanThreads() threads: the calling thread
// and as many helpers as there are jobs beyond the first. Returns when every job is done.
void runJobs(size_t n, const std::function<void(size_t)>& job);

// Bounds the bytes that jobs running side by side hold at once: a job takes its share before
// it reads and gives it back when done. A share is granted when it fits under the cap or when
// nothing else is held, so one job alone may hold as much as a one-thread scan would.
class byteGate {
 public:
  explicit byteGate(uint64_t cap) : cap_(cap) {}
  void Take(uint64_t n);
  void Give(uint64_t n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t cap_;
  uint64_t held_ = 0;
};

class scanContext {
 public:
  // Indexes the archive's entries, finds the format and reads and decodes the manifest.
  scanContext(std::string path, Options opts, zipx::Archive archive);
  scanContext(const scanContext&) = delete;
  scanContext& operator=(const scanContext&) = delete;

  std::string path;
  // The run the scan belongs to: a scanner's loop over local work ends once it has ended.
  ctx::Context stop;
  std::string format;  // "aab", "apk" or "unknown"
  Options opts;
  // All entries in archive order.
  const std::vector<archiveEntry>& files() const { return archive_.entries(); }
  // Entry by name, or null; for duplicate names the last one wins.
  const archiveEntry* entry(std::string_view name) const;
  int64_t totalCompressed = 0;  // over all entries, duplicates included
  int64_t totalUncompressed = 0;
  std::string manifestRaw;           // the manifest bytes read (empty when none)
  std::optional<Manifest> manifest;  // the decoded manifest
  errs::Error manifestErr;           // why the manifest bytes could not be decoded

  // A stream of the entry's decompressed content (size and CRC checked at its end), of which
  // the caller reads at most limit bytes.
  errs::Result<zipx::EntryReader> open(const archiveEntry& entry, int64_t limit) const;
  // At most limit decompressed bytes of the entry. No entry, a failure to open or to read
  // (corrupt data, a checksum mismatch met at the entry's end) give no bytes; a larger
  // entry gives its first limit bytes.
  std::string read(const archiveEntry* entry, int64_t limit) const;
  std::string read(std::string_view name, int64_t limit) const;
  // base/manifest/AndroidManifest.xml, else AndroidManifest.xml, up to maxEntryBytes.
  std::string manifestBytes() const;
  // ABI name to the entries under it (archive order), for every entry with an ABI folder.
  std::map<std::string, std::vector<const archiveEntry*>> nativeLibs() const;
  // Some entry name contains the text.
  bool anyEntryContains(std::string_view text) const;
  // An entry of exactly that name exists.
  bool hasEntry(std::string_view name) const { return entry(name) != nullptr; }
  // Some entry name ends with the suffix.
  bool hasEntrySuffix(std::string_view suffix) const;
  // MaxScanBytesPerEntry, or 5 MiB when 0 or less.
  int64_t maxEntryBytes() const;
  // MaxDexScanBytes, or 96 MiB when 0 or less.
  int64_t maxDexScanBytes() const;

  // The IDs of the SDKs detected in the archive's code. Computed by detectSDKs on the first
  // call, at most once per context however many scanners ask.
  const std::set<std::string>& sdkIndex();
  bool hasSDK(std::string_view id) { return sdkIndex().count(std::string(id)) > 0; }
  // Display names of the detected SDKs of a category, in SDK table order.
  std::vector<std::string> sdksInCategory(std::string_view category);

  // The SDK detection's dex search for this archive, built on first use.
  const sdkDexPlan& sdkPlan();
  // Searching dex entries for SDK signatures while another scanner reads them anyway, so
  // that each is inflated once per scan. Until the detection runs, sdkSearchFor gives a
  // search of a dex entry's first maxDexScanBytes (null once the detection has run, or when
  // no signature is left for the dex search); the reader feeds it every chunk it reads, in
  // order, ends it when the data ends, and hands it back with keepSDKSearch. Only searches
  // that need no more bytes are kept; the detection reads the other entries itself.
  std::unique_ptr<multiPatternSearch::Stream> sdkSearchFor();
  void keepSDKSearch(const archiveEntry& entry, const multiPatternSearch::Stream& search);
  // For the detection: the kept results by entry. Nothing is shared or kept after this.
  std::map<const archiveEntry*, std::set<size_t>> takeSDKSearches();

  // How often the entry's content was opened or read through this context.
  int64_t timesRead(const archiveEntry& entry) const;

  // The read budget of this scan, and whether a read was refused for want of it.
  uint64_t readBudget() const { return readBudget_; }
  bool readBudgetExhausted() const { return archive_.budget_exhausted(); }
  // Decompressed bytes the scan's reads have delivered so far.
  uint64_t bytesRead() const { return archive_.bytes_delivered(); }
  // Size of the archive file in bytes.
  uint64_t archiveBytes() const { return archive_.file_size(); }

 private:
  const sdkDexPlan& sdkPlanLocked();
  void countRead(const archiveEntry& entry) const;

  zipx::Archive archive_;
  // Positions in files() sorted by name, equal names by position: the name index behind
  // entry(). Four bytes an entry, where a hash map would take some fifty.
  std::vector<uint32_t> byName_;
  uint64_t readBudget_ = 0;
  std::once_flag sdkOnce_;
  std::set<std::string> sdkHits_;
  std::mutex sdkMu_;  // guards the members below
  std::optional<sdkDexPlan> sdkPlan_;
  bool sdkSharing_ = true;
  std::map<const archiveEntry*, std::set<size_t>> sdkSearched_;
  // By position in files(), counted through std::atomic_ref. Allocated zeroed (a large array
  // as fresh pages, never touched for entries that are not read).
  struct freeDeleter {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], freeDeleter> reads_;
};

// The SDK detection behind sdkIndex: searches the dex entries of the context once, taking
// the results of those another scanner already streamed through the search.
std::set<std::string> detectSDKs(scanContext& c);

}  // namespace vantor::preflight
