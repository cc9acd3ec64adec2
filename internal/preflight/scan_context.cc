#include "internal/preflight/scan_context.h"

#include <utility>

#include "internal/preflight/manifest_parse.h"

namespace vantor::preflight {

namespace {

constexpr std::string_view kBundleManifest = "base/manifest/AndroidManifest.xml";
constexpr std::string_view kApkManifest = "AndroidManifest.xml";

int64_t toInt64(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

}  // namespace

std::optional<std::string> nativeLibABI(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("lib/")) {
    rest = name.substr(4);
  } else if (name.starts_with("base/lib/")) {
    rest = name.substr(9);
  } else if (size_t at = name.find("/lib/"); at != std::string_view::npos) {
    rest = name.substr(at + 5);
  } else {
    return std::nullopt;
  }
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

scanContext::scanContext(std::string p, Options o, zipx::Archive archive)
    : path(std::move(p)), opts(std::move(o)), archive_(std::move(archive)) {
  const auto& all = archive_.entries();
  entries.reserve(all.size());
  for (const archiveEntry& e : all) {
    entries[e.name] = &e;  // a later duplicate replaces an earlier one
    totalCompressed += toInt64(e.compressed_size);
    totalUncompressed += toInt64(e.uncompressed_size);
  }
  if (hasEntry("BundleConfig.pb") || hasEntry(kBundleManifest)) {
    format = "aab";
  } else if (hasEntry(kApkManifest)) {
    format = "apk";
  } else {
    format = "unknown";
  }
  manifestRaw = manifestBytes();
  if (!manifestRaw.empty()) {
    auto m = parseManifestBytes(manifestRaw);
    if (m.ok()) {
      manifest = std::move(m).value();
    } else {
      manifestErr = m.error();
    }
  }
}

errs::Result<zipx::EntryReader> scanContext::open(const archiveEntry& entry) const {
  countRead(entry);
  return archive_.OpenEntry(entry);
}

std::string scanContext::read(const archiveEntry* entry, int64_t limit) const {
  if (!entry || limit <= 0) return {};
  countRead(*entry);
  auto data = archive_.ReadPrefix(*entry, static_cast<uint64_t>(limit));
  if (!data.ok()) return {};
  return std::move(data).value();
}

std::string scanContext::read(std::string_view name, int64_t limit) const {
  auto it = entries.find(name);
  return read(it == entries.end() ? nullptr : it->second, limit);
}

std::string scanContext::manifestBytes() const {
  std::string raw = read(kBundleManifest, maxEntryBytes());
  if (raw.empty()) raw = read(kApkManifest, maxEntryBytes());
  return raw;
}

std::map<std::string, std::vector<const archiveEntry*>> scanContext::nativeLibs() const {
  std::map<std::string, std::vector<const archiveEntry*>> out;
  for (const archiveEntry& e : files()) {
    if (auto abi = nativeLibABI(e.name)) out[*abi].push_back(&e);
  }
  return out;
}

bool scanContext::anyEntryContains(std::string_view text) const {
  for (const archiveEntry& e : files()) {
    if (e.name.find(text) != std::string::npos) return true;
  }
  return false;
}

bool scanContext::hasEntrySuffix(std::string_view suffix) const {
  for (const archiveEntry& e : files()) {
    if (std::string_view(e.name).ends_with(suffix)) return true;
  }
  return false;
}

int64_t scanContext::maxEntryBytes() const {
  return opts.MaxScanBytesPerEntry > 0 ? opts.MaxScanBytesPerEntry : kDefaultMaxScanBytesPerEntry;
}

int64_t scanContext::maxDexScanBytes() const {
  return opts.MaxDexScanBytes > 0 ? opts.MaxDexScanBytes : kDefaultMaxDexScanBytes;
}

const std::set<std::string>& scanContext::sdkIndex() {
  std::call_once(sdkOnce_, [this] { sdkHits_ = detectSDKs(*this); });
  return sdkHits_;
}

const sdkDexPlan& scanContext::sdkPlan() {
  std::lock_guard<std::mutex> lock(sdkMu_);
  return sdkPlanLocked();
}

const sdkDexPlan& scanContext::sdkPlanLocked() {
  if (!sdkPlan_) sdkPlan_ = planSDKDexSearch(*this);
  return *sdkPlan_;
}

std::unique_ptr<multiPatternSearch::Stream> scanContext::sdkSearchFor() {
  std::lock_guard<std::mutex> lock(sdkMu_);
  if (!sdkSharing_) return nullptr;
  const sdkDexPlan& plan = sdkPlanLocked();
  if (!plan.search) return nullptr;
  return std::make_unique<multiPatternSearch::Stream>(*plan.search, maxDexScanBytes());
}

void scanContext::keepSDKSearch(const archiveEntry& entry, const multiPatternSearch::Stream& search) {
  if (search.Wants()) return;  // cut short: the detection reads the entry itself
  std::lock_guard<std::mutex> lock(sdkMu_);
  if (sdkSharing_) sdkSearched_[&entry] = search.Found();
}

std::map<const archiveEntry*, std::set<size_t>> scanContext::takeSDKSearches() {
  std::lock_guard<std::mutex> lock(sdkMu_);
  sdkSharing_ = false;
  return std::exchange(sdkSearched_, {});
}

void scanContext::countRead(const archiveEntry& entry) const {
  std::lock_guard<std::mutex> lock(readsMu_);
  ++reads_[&entry];
}

int64_t scanContext::timesRead(const archiveEntry& entry) const {
  std::lock_guard<std::mutex> lock(readsMu_);
  auto it = reads_.find(&entry);
  return it == reads_.end() ? 0 : it->second;
}

}  // namespace vantor::preflight
