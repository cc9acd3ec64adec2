#include "internal/preflight/scan_context.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/iox/processors.h"
#include "internal/preflight/manifest_parse.h"

namespace vantor::preflight {

namespace {

constexpr std::string_view kBundleManifest = "base/manifest/AndroidManifest.xml";
constexpr std::string_view kApkManifest = "AndroidManifest.xml";

int64_t toInt64(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

uint64_t scan_budget_floor = kScanBudgetFloor;
unsigned scan_threads_override = 0;

}  // namespace

unsigned scanThreads() {
  if (scan_threads_override > 0) return scan_threads_override;
  static const unsigned threads = std::clamp(iox::UsableProcessors(), 1u, kMaxScanThreads);
  return threads;
}

std::function<void()> replaceScanThreadsForTesting(unsigned threads) {
  unsigned old = std::exchange(scan_threads_override, threads);
  return [old] { scan_threads_override = old; };
}

void byteGate::Take(uint64_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return held_ == 0 || (held_ <= cap_ && n <= cap_ - held_); });
  held_ += n;
}

void byteGate::Give(uint64_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ -= n;
  }
  cv_.notify_all();
}

void runJobs(size_t n, const std::function<void(size_t)>& job) {
  // Buffers of a MiB and more (read windows, library contents) are mapped on their own and
  // given back when freed. Otherwise the allocator raises its threshold after the first such
  // buffer is freed and keeps later ones in the pools of the threads that freed them, and the
  // peak memory of a scan grows with its threads.
  static const bool mapped_large = mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
  (void)mapped_large;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) job(i);
  };
  // A single job needs no count of the processors (a system call).
  const size_t helpers = n <= 1 ? 0 : std::min<size_t>(scanThreads() - 1, n - 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer helpers, the same jobs
    }
  }
  work();
  for (std::thread& t : threads) t.join();
}

uint64_t scanReadBudget(uint64_t archive_bytes) {
  // No real file comes near the overflow; saturate all the same.
  if (archive_bytes > (UINT64_MAX - scan_budget_floor) / kScanBudgetPerArchiveByte) return UINT64_MAX;
  return scan_budget_floor + archive_bytes * kScanBudgetPerArchiveByte;
}

std::function<void()> replaceScanBudgetFloorForTesting(uint64_t floor) {
  uint64_t old = std::exchange(scan_budget_floor, floor);
  return [old] { scan_budget_floor = old; };
}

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
  readBudget_ = scanReadBudget(archive_.file_size());
  reads_.reset(static_cast<uint32_t*>(std::calloc(std::max<size_t>(archive_.entries().size(), 1), sizeof(uint32_t))));
  if (!reads_) throw std::bad_alloc();
  archive_.SetReadBudget(readBudget_);
  const auto& all = archive_.entries();
  byName_.resize(all.size());  // the reader caps the count far below 2^32
  std::iota(byName_.begin(), byName_.end(), uint32_t{0});
  // Tools commonly write entries in name order; sorting is then skipped.
  auto by_name = [&all](uint32_t a, uint32_t b) {
    int order = all[a].name.compare(all[b].name);
    return order != 0 ? order < 0 : a < b;
  };
  if (!std::is_sorted(byName_.begin(), byName_.end(), by_name)) std::sort(byName_.begin(), byName_.end(), by_name);
  for (const archiveEntry& e : all) {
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

errs::Result<zipx::EntryReader> scanContext::open(const archiveEntry& entry, int64_t limit) const {
  countRead(entry);
  return archive_.OpenEntry(entry, static_cast<uint64_t>(std::max<int64_t>(limit, 0)));
}

std::string scanContext::read(const archiveEntry* entry, int64_t limit) const {
  if (!entry || limit <= 0) return {};
  countRead(*entry);
  auto data = archive_.ReadPrefix(*entry, static_cast<uint64_t>(limit));
  if (!data.ok()) return {};
  return std::move(data).value();
}

const archiveEntry* scanContext::entry(std::string_view name) const {
  const auto& all = files();
  // The last of the positions whose name is not above the one asked for.
  auto it = std::upper_bound(byName_.begin(), byName_.end(), name,
                             [&all](std::string_view n, uint32_t at) { return n < std::string_view(all[at].name); });
  if (it == byName_.begin()) return nullptr;
  const archiveEntry& found = all[*std::prev(it)];
  return found.name == name ? &found : nullptr;
}

std::string scanContext::read(std::string_view name, int64_t limit) const { return read(entry(name), limit); }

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

namespace {

// The position of the entry in the archive's list, or npos for an entry from elsewhere.
size_t positionOf(const std::vector<archiveEntry>& all, const archiveEntry& entry) {
  if (all.empty() || &entry < all.data() || &entry >= all.data() + all.size()) return std::string::npos;
  return static_cast<size_t>(&entry - all.data());
}

}  // namespace

void scanContext::countRead(const archiveEntry& entry) const {
  const size_t at = positionOf(files(), entry);
  if (at == std::string::npos) return;
  std::atomic_ref<uint32_t>(reads_[at]).fetch_add(1, std::memory_order_relaxed);
}

int64_t scanContext::timesRead(const archiveEntry& entry) const {
  const size_t at = positionOf(files(), entry);
  return at == std::string::npos ? 0 : std::atomic_ref<uint32_t>(reads_[at]).load(std::memory_order_relaxed);
}

}  // namespace vantor::preflight
