// The scan context: what one Scan call knows about its archive, shared by every scanner. The
// central directory is read once when the archive is opened; entry content is decompressed
// only on demand and every read is bounded, so memory does not grow with the archive.
// Private to the package (the scanners' files include it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

class scanContext {
 public:
  // Indexes the archive's entries, finds the format and reads and decodes the manifest.
  scanContext(std::string path, Options opts, zipx::Archive archive);
  scanContext(const scanContext&) = delete;
  scanContext& operator=(const scanContext&) = delete;

  std::string path;
  std::string format;  // "aab", "apk" or "unknown"
  Options opts;
  // All entries in archive order.
  const std::vector<archiveEntry>& files() const { return archive_.entries(); }
  // Entry by name; for duplicate names the last one wins.
  std::unordered_map<std::string_view, const archiveEntry*> entries;
  int64_t totalCompressed = 0;  // over all entries, duplicates included
  int64_t totalUncompressed = 0;
  std::string manifestRaw;            // the manifest bytes read (empty when none)
  std::optional<Manifest> manifest;   // the decoded manifest
  errs::Error manifestErr;            // why the manifest bytes could not be decoded

  // A stream of the entry's decompressed content (size and CRC checked at its end).
  errs::Result<zipx::EntryReader> open(const archiveEntry& entry) const;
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
  bool hasEntry(std::string_view name) const { return entries.count(name) > 0; }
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

 private:
  const sdkDexPlan& sdkPlanLocked();
  void countRead(const archiveEntry& entry) const;

  zipx::Archive archive_;
  std::once_flag sdkOnce_;
  std::set<std::string> sdkHits_;
  std::mutex sdkMu_;  // guards the members below
  std::optional<sdkDexPlan> sdkPlan_;
  bool sdkSharing_ = true;
  std::map<const archiveEntry*, std::set<size_t>> sdkSearched_;
  mutable std::mutex readsMu_;
  mutable std::unordered_map<const archiveEntry*, int64_t> reads_;
};

// The SDK detection behind sdkIndex: searches the dex entries of the context once, taking
// the results of those another scanner already streamed through the search.
std::set<std::string> detectSDKs(scanContext& c);

}  // namespace vantor::preflight
