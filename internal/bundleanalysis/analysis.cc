#include "internal/bundleanalysis/analysis.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "internal/pathx/path.h"
#include "internal/textx/format.h"
#include "internal/zipx/zip.h"

namespace vantor::bundleanalysis {

namespace {

constexpr int64_t kMaxBytes = std::numeric_limits<int64_t>::max();

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Absolute value without overflow at the most negative number.
uint64_t abs(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

struct Sums {
  int64_t uncompressed = 0;
  int64_t compressed = 0;
  int64_t files = 0;
};

std::vector<ModuleSummary> sortedModules(const std::unordered_map<std::string, Sums>& by_module) {
  std::vector<ModuleSummary> out;
  out.reserve(by_module.size());
  for (const auto& [name, s] : by_module) {
    ModuleSummary m{name, s.uncompressed, s.compressed, s.files, 0};
    if (s.uncompressed > 0) m.CompressionRate = static_cast<double>(s.compressed) / static_cast<double>(s.uncompressed);
    out.push_back(std::move(m));
  }
  // Equal sizes are ordered by name so the output does not depend on hashing.
  std::sort(out.begin(), out.end(), [](const ModuleSummary& a, const ModuleSummary& b) {
    return a.UncompressedB != b.UncompressedB ? a.UncompressedB > b.UncompressedB : a.Name < b.Name;
  });
  return out;
}

std::vector<BucketSummary> sortedBuckets(const std::unordered_map<std::string, Sums>& by_bucket) {
  std::vector<BucketSummary> out;
  out.reserve(by_bucket.size());
  for (const auto& [name, s] : by_bucket) out.push_back(BucketSummary{name, s.uncompressed, s.compressed, s.files});
  std::sort(out.begin(), out.end(), [](const BucketSummary& a, const BucketSummary& b) {
    return a.UncompressedB != b.UncompressedB ? a.UncompressedB > b.UncompressedB : a.Bucket < b.Bucket;
  });
  return out;
}

// Orders deltas by absolute uncompressed change, largest first (equal ones by key).
template <class D>
void sortDeltas(std::vector<D>& deltas, std::string D::*key) {
  std::sort(deltas.begin(), deltas.end(), [key](const D& a, const D& b) {
    uint64_t x = abs(a.DeltaUncompressed), y = abs(b.DeltaUncompressed);
    return x != y ? x > y : a.*key < b.*key;
  });
}

// One side of a comparison: a name's sizes, or zeros when the side lacks it.
struct Side {
  int64_t uncompressed = 0, compressed = 0, files = 0;
};

std::vector<ModuleDelta> diffModules(const Analysis& base, const Analysis& cand) {
  std::map<std::string, std::pair<Side, Side>> both;
  for (const ModuleSummary& m : base.Modules) both[m.Name].first = {m.UncompressedB, m.CompressedB, m.Files};
  for (const ModuleSummary& m : cand.Modules) both[m.Name].second = {m.UncompressedB, m.CompressedB, m.Files};
  std::vector<ModuleDelta> out;
  out.reserve(both.size());
  for (const auto& [name, sides] : both) {
    const auto& [b, c] = sides;
    ModuleDelta d;
    d.Module = name;
    d.DeltaCompressed = c.compressed - b.compressed;
    d.DeltaUncompressed = c.uncompressed - b.uncompressed;
    d.BaseUncompressed = b.uncompressed;
    d.CandUncompressed = c.uncompressed;
    d.AddedInCandidate = b.files == 0 && c.files > 0;
    d.RemovedInCandidate = c.files == 0 && b.files > 0;
    out.push_back(std::move(d));
  }
  sortDeltas(out, &ModuleDelta::Module);
  return out;
}

std::vector<BucketDelta> diffBuckets(const Analysis& base, const Analysis& cand) {
  std::map<std::string, std::pair<Side, Side>> both;
  for (const BucketSummary& s : base.Buckets) both[s.Bucket].first = {s.UncompressedB, s.CompressedB, s.Files};
  for (const BucketSummary& s : cand.Buckets) both[s.Bucket].second = {s.UncompressedB, s.CompressedB, s.Files};
  std::vector<BucketDelta> out;
  out.reserve(both.size());
  for (const auto& [name, sides] : both) {
    const auto& [b, c] = sides;
    out.push_back(BucketDelta{name, c.compressed - b.compressed, c.uncompressed - b.uncompressed, b.uncompressed,
                              c.uncompressed});
  }
  sortDeltas(out, &BucketDelta::Bucket);
  return out;
}

}  // namespace

namespace detail {

std::string moduleForEntry(std::string_view name) {
  std::string clean = pathx::Clean(name);
  if (clean == "." || clean == "/") return "apk";
  size_t slash = clean.find('/');
  if (slash == std::string::npos || slash == 0) return "apk";
  std::string first = clean.substr(0, slash);
  if (textx::EqualFold(first, "META-INF")) return "meta";
  return first;
}

Bucket bucketForEntry(std::string_view name) {
  std::string n = textx::ToLower(name);
  using textx::HasPrefix;
  using textx::HasSuffix;
  if (HasSuffix(n, ".dex")) return Bucket(kBucketDex);
  if (HasPrefix(n, "meta-inf/")) return Bucket(kBucketMeta);
  if (HasSuffix(n, "androidmanifest.xml")) return Bucket(kBucketManifest);
  if (contains(n, "/lib/") || HasPrefix(n, "lib/")) return Bucket(kBucketNative);
  if (contains(n, "/res/") || HasPrefix(n, "res/") || HasSuffix(n, "resources.pb") || HasSuffix(n, "resources.arsc")) {
    return Bucket(kBucketResources);
  }
  if (contains(n, "/assets/") || HasPrefix(n, "assets/")) return Bucket(kBucketAssets);
  if (HasPrefix(n, "kotlin/") || contains(n, "/kotlin/") || HasSuffix(n, ".kotlin_module"))
    return Bucket(kBucketKotlin);
  return Bucket(kBucketOther);
}

}  // namespace detail

errs::Result<Analysis> Analyze(const std::string& path, int top_n) {
  auto archive = zipx::Archive::Open(path);
  if (!archive.ok()) return errs::Errorf("open zip %s: %w", path, archive.error());

  Analysis a;
  a.Path = path;
  std::unordered_map<std::string, Sums> by_module, by_bucket;
  std::vector<LargeFile> files;
  for (const zipx::Entry& e : archive->entries()) {
    if (e.IsDir()) continue;
    auto usize = static_cast<int64_t>(e.uncompressed_size);
    auto csize = static_cast<int64_t>(e.compressed_size);
    std::string module = detail::moduleForEntry(e.name);
    for (Sums* s : {&by_module[module], &by_bucket[detail::bucketForEntry(e.name)]}) {
      s->uncompressed += usize;
      s->compressed += csize;
      s->files++;
    }
    a.TotalUncompressd += usize;
    a.TotalCompressed += csize;
    a.TotalFiles++;
    if (top_n > 0) files.push_back(LargeFile{e.name, std::move(module), usize, csize});
  }
  a.Modules = sortedModules(by_module);
  a.Buckets = sortedBuckets(by_bucket);
  if (top_n > 0) {
    // Largest first; equal sizes keep archive order.
    size_t keep = std::min(files.size(), static_cast<size_t>(top_n));
    std::stable_sort(files.begin(), files.end(),
                     [](const LargeFile& x, const LargeFile& y) { return x.UncompressedB > y.UncompressedB; });
    files.resize(keep);
    a.LargestFiles = std::move(files);
  }
  return a;
}

Diff Compare(const Analysis& base, const Analysis& candidate, int64_t threshold) {
  Diff d;
  d.Base = base.Path;
  d.Candidate = candidate.Path;
  d.DeltaCompressed = candidate.TotalCompressed - base.TotalCompressed;
  d.DeltaUncompr = candidate.TotalUncompressd - base.TotalUncompressd;
  d.Regression = threshold > 0 && d.DeltaUncompr > threshold;
  d.ThresholdBytes = threshold;
  d.PerModule = diffModules(base, candidate);
  d.PerBucket = diffBuckets(base, candidate);
  return d;
}

errs::Result<int64_t> ParseSizeThreshold(std::string_view text) {
  std::string upper = textx::TrimSpace(textx::ToUpper(text));
  if (upper.empty()) return int64_t{0};
  std::string_view s = upper;
  auto trim = [&s](std::string_view suffix) {
    if (textx::HasSuffix(s, suffix)) s.remove_suffix(suffix.size());
  };
  int64_t unit = 1;
  static constexpr struct {
    std::string_view two, one;
    int64_t unit;
  } kUnits[] = {{"KB", "K", int64_t{1} << 10}, {"MB", "M", int64_t{1} << 20}, {"GB", "G", int64_t{1} << 30}};
  bool found = false;
  for (const auto& u : kUnits) {
    if (textx::HasSuffix(s, u.two) || textx::HasSuffix(s, u.one)) {
      trim(u.two);
      trim(u.one);
      unit = u.unit;
      found = true;
      break;
    }
  }
  if (!found) trim("B");
  if (s.empty()) return errs::New("empty size value");

  int64_t n = 0;
  bool overflow = false;
  for (char c : s) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return errs::Errorf("invalid size %q", s);
    int digit = c - '0';
    if (n > (kMaxBytes - digit) / 10) {
      overflow = true;  // keep checking the rest for invalid characters
      continue;
    }
    n = n * 10 + digit;
  }
  if (overflow || n > kMaxBytes / unit) {
    return errs::Errorf("size %q is too large: the limit is %d bytes", upper, kMaxBytes);
  }
  return n * unit;
}

// ---- JSON ----

jsonx::Value ToJSON(const ModuleSummary& m) {
  jsonx::Value v;
  v.AppendMember("name", m.Name);
  v.AppendMember("uncompressed_bytes", m.UncompressedB);
  v.AppendMember("compressed_bytes", m.CompressedB);
  v.AppendMember("files", m.Files);
  if (m.CompressionRate != 0) v.AppendMember("compression_ratio", m.CompressionRate);
  return v;
}

jsonx::Value ToJSON(const BucketSummary& b) {
  jsonx::Value v;
  v.AppendMember("bucket", b.Bucket);
  v.AppendMember("uncompressed_bytes", b.UncompressedB);
  v.AppendMember("compressed_bytes", b.CompressedB);
  v.AppendMember("files", b.Files);
  return v;
}

jsonx::Value ToJSON(const LargeFile& f) {
  jsonx::Value v;
  v.AppendMember("name", f.Name);
  if (!f.Module.empty()) v.AppendMember("module", f.Module);
  v.AppendMember("uncompressed_bytes", f.UncompressedB);
  v.AppendMember("compressed_bytes", f.CompressedB);
  return v;
}

jsonx::Value ToJSON(const Analysis& a) {
  auto each = [](const auto& item) { return ToJSON(item); };
  jsonx::Value v;
  v.AppendMember("path", a.Path);
  v.AppendMember("total_compressed_bytes", a.TotalCompressed);
  v.AppendMember("total_uncompressed_bytes", a.TotalUncompressd);
  v.AppendMember("total_files", a.TotalFiles);
  if (!a.Modules.empty()) v.AppendMember("modules", jsonx::ArrayOf(a.Modules, each));
  v.AppendMember("buckets", jsonx::ArrayOf(a.Buckets, each));
  if (!a.LargestFiles.empty()) v.AppendMember("largest_files", jsonx::ArrayOf(a.LargestFiles, each));
  if (!a.Warnings.empty()) v.AppendMember("warnings", jsonx::ArrayOf(a.Warnings));
  return v;
}

jsonx::Value ToJSON(const ModuleDelta& d) {
  jsonx::Value v;
  v.AppendMember("module", d.Module);
  v.AppendMember("delta_compressed_bytes", d.DeltaCompressed);
  v.AppendMember("delta_uncompressed_bytes", d.DeltaUncompressed);
  v.AppendMember("base_uncompressed_bytes", d.BaseUncompressed);
  v.AppendMember("candidate_uncompressed_bytes", d.CandUncompressed);
  if (d.AddedInCandidate) v.AppendMember("added_in_candidate", true);
  if (d.RemovedInCandidate) v.AppendMember("removed_in_candidate", true);
  return v;
}

jsonx::Value ToJSON(const BucketDelta& d) {
  jsonx::Value v;
  v.AppendMember("bucket", d.Bucket);
  v.AppendMember("delta_compressed_bytes", d.DeltaCompressed);
  v.AppendMember("delta_uncompressed_bytes", d.DeltaUncompressed);
  v.AppendMember("base_uncompressed_bytes", d.BaseUncompressed);
  v.AppendMember("candidate_uncompressed_bytes", d.CandUncompressed);
  return v;
}

jsonx::Value ToJSON(const Diff& d) {
  auto each = [](const auto& item) { return ToJSON(item); };
  jsonx::Value v;
  v.AppendMember("base", d.Base);
  v.AppendMember("candidate", d.Candidate);
  v.AppendMember("delta_compressed_bytes", d.DeltaCompressed);
  v.AppendMember("delta_uncompressed_bytes", d.DeltaUncompr);
  if (!d.PerModule.empty()) v.AppendMember("per_module", jsonx::ArrayOf(d.PerModule, each));
  if (!d.PerBucket.empty()) v.AppendMember("per_bucket", jsonx::ArrayOf(d.PerBucket, each));
  v.AppendMember("regression", d.Regression);
  if (d.ThresholdBytes != 0) v.AppendMember("threshold_bytes", d.ThresholdBytes);
  return v;
}

}  // namespace vantor::bundleanalysis
