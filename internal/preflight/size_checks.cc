#include "internal/preflight/size_checks.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "internal/preflight/scanners.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

constexpr std::string_view kCompressedSizeNote =
    "this is the archive's compressed size, an approximation of the generated download";

int64_t toInt64(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

// a + b for non-negative sizes, stopping at the largest value instead of overflowing.
int64_t addSizes(int64_t a, int64_t b) { return b > INT64_MAX - a ? INT64_MAX : a + b; }

bool isDex(const zipx::Entry& e) { return std::string_view(e.name).ends_with(".dex"); }

// One category total.
struct kv {
  std::string name;
  int64_t size = 0;
};

}  // namespace

std::string humanBytes(int64_t n) {
  constexpr int64_t kUnit = 1024;
  if (n < kUnit) return textx::Sprintf("%d B", n);
  int64_t div = kUnit;
  int exp = 0;
  for (int64_t m = n / kUnit; m >= kUnit && exp < 3; m /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return textx::Sprintf("%.1f %sB", static_cast<double>(n) / static_cast<double>(div), std::string(1, "KMGT"[exp]));
}

std::string sizeBucket(std::string_view name) {
  const std::string n = textx::LowerForASCIIMatch(name);
  const std::string_view s = n;
  if (s.ends_with(".dex")) return "dex";
  if (s.ends_with(".so")) return "native";
  if (s.find("/res/") != std::string_view::npos || s.starts_with("res/")) return "resources";
  if (s.find("/assets/") != std::string_view::npos || s.starts_with("assets/")) return "assets";
  if (s.ends_with("resources.arsc") || s.ends_with("resources.pb")) return "resource-table";
  if (s.starts_with("meta-inf/")) return "meta-inf";
  return "other";
}

std::vector<const zipx::Entry*> largestEntries(const std::vector<zipx::Entry>& entries, size_t n) {
  std::vector<const zipx::Entry*> all;
  all.reserve(entries.size());
  for (const zipx::Entry& e : entries) all.push_back(&e);
  n = std::min(n, all.size());
  // Pointers into one vector compare in archive order, which breaks ties.
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    [](const zipx::Entry* a, const zipx::Entry* b) {
                      if (a->compressed_size != b->compressed_size) return a->compressed_size > b->compressed_size;
                      return a < b;
                    });
  all.resize(n);
  return all;
}

std::vector<Finding> checkBundleSize(int64_t total, int64_t limit) {
  if (total > limit) {
    return {{.Check = "bundle_size",
             .Severity = Severity(SeverityError),
             .Message = textx::Sprintf("compressed size %s exceeds the %s limit", humanBytes(total), humanBytes(limit)),
             .Hint = "move large assets to Play Asset Delivery or split them into dynamic feature modules; " +
                     std::string(kCompressedSizeNote),
             .Ref = std::string(kAssetDeliveryURL)}};
  }
  if (total > kBundleSizeWarningBytes) {
    return {{.Check = "bundle_size",
             .Severity = Severity(SeverityWarning),
             .Message =
                 textx::Sprintf("compressed size %s is approaching the %s limit", humanBytes(total), humanBytes(limit)),
             .Hint = "install rates fall as download size grows; " + std::string(kCompressedSizeNote)}};
  }
  return {};
}

std::vector<Finding> checkDexBudget(const std::vector<zipx::Entry>& entries, int64_t budget) {
  std::vector<Finding> out;
  size_t dex_files = 0;
  for (const zipx::Entry& e : entries) {
    if (!isDex(e)) continue;
    ++dex_files;
    const int64_t size = toInt64(e.uncompressed_size);
    if (size <= budget) continue;
    out.push_back({.Check = "dex",
                   .Severity = Severity(SeverityWarning),
                   .Message = textx::Sprintf("%s is %s uncompressed, over the %s budget", e.name, humanBytes(size),
                                             humanBytes(budget)),
                   .Entry = e.name});
  }
  if (dex_files > kMaxDexFiles) {
    out.push_back({.Check = "dex",
                   .Severity = Severity(SeverityWarning),
                   .Message = textx::Sprintf("%d dex files in the build", dex_files),
                   .Hint = "enable R8 full mode and check for unused dependencies; heavy multidex slows cold start "
                           "on older devices"});
  }
  return out;
}

std::vector<Finding> checkPayloadBreakdown(const std::vector<zipx::Entry>& entries, int64_t total, int64_t limit) {
  if (total <= kBundleSizeWarningBytes && total <= limit / 2) return {};

  std::map<std::string, int64_t> by_bucket;
  for (const zipx::Entry& e : entries) {
    int64_t& sum = by_bucket[sizeBucket(e.name)];
    sum = addSizes(sum, toInt64(e.compressed_size));
  }
  std::vector<kv> buckets;
  for (auto& [name, size] : by_bucket) buckets.push_back({name, size});
  // Largest first; equal totals in name order.
  std::stable_sort(buckets.begin(), buckets.end(), [](const kv& a, const kv& b) { return a.size > b.size; });
  std::vector<std::string> parts;
  for (const kv& b : buckets) parts.push_back(textx::Sprintf("%s %s", b.name, humanBytes(b.size)));

  std::vector<Finding> out;
  out.push_back({.Check = "size_breakdown",
                 .Severity = Severity(SeverityInfo),
                 .Message = "compressed size by category: " + textx::Join(parts, ", ")});
  if (entries.empty()) return out;
  std::vector<std::string> largest;
  for (const zipx::Entry* e : largestEntries(entries, 5)) {
    largest.push_back(textx::Sprintf("%s (%s)", e->name, humanBytes(toInt64(e->compressed_size))));
  }
  out.push_back({.Check = "largest_entries",
                 .Severity = Severity(SeverityInfo),
                 .Message = "largest entries: " + textx::Join(largest, ", "),
                 .Hint = "compress or lazily download these assets to cut install size"});
  return out;
}

std::vector<Finding> scanSize(scanContext& c) {
  const int64_t limit = c.opts.MaxBundleBytes > 0 ? c.opts.MaxBundleBytes : kDefaultMaxBundleBytes;
  const int64_t budget = c.opts.MaxDexBytes > 0 ? c.opts.MaxDexBytes : kDefaultMaxDexBytes;
  std::vector<Finding> out = checkBundleSize(c.totalCompressed, limit);
  auto append = [&out](std::vector<Finding> part) { std::move(part.begin(), part.end(), std::back_inserter(out)); };
  append(checkDexBudget(c.files(), budget));
  append(checkPayloadBreakdown(c.files(), c.totalCompressed, limit));
  return out;
}

}  // namespace vantor::preflight
