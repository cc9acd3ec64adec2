// Offline size analysis of an app bundle or APK: compressed and uncompressed sizes per module
// and per content bucket, the largest entries, and the comparison of two analyses that flags a
// size regression. Only the archive's central directory is read; no entry is decompressed.
// Also the parser of size thresholds given on the command line ("500K", "2M", "1G").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::bundleanalysis {

// A content bucket: one of the eight names below.
using Bucket = std::string;
inline constexpr std::string_view kBucketDex = "dex";
inline constexpr std::string_view kBucketMeta = "meta";
inline constexpr std::string_view kBucketManifest = "manifest";
inline constexpr std::string_view kBucketNative = "native";
inline constexpr std::string_view kBucketResources = "resources";
inline constexpr std::string_view kBucketAssets = "assets";
inline constexpr std::string_view kBucketKotlin = "kotlin";
inline constexpr std::string_view kBucketOther = "other";

struct ModuleSummary {
  std::string Name;
  int64_t UncompressedB = 0;
  int64_t CompressedB = 0;
  int64_t Files = 0;
  // Compressed divided by uncompressed bytes; 0 when the uncompressed sum is 0.
  double CompressionRate = 0;
};

struct BucketSummary {
  std::string Bucket;
  int64_t UncompressedB = 0;
  int64_t CompressedB = 0;
  int64_t Files = 0;
};

struct LargeFile {
  std::string Name;    // full entry name
  std::string Module;  // its module
  int64_t UncompressedB = 0;
  int64_t CompressedB = 0;
};

struct Analysis {
  std::string Path;  // the archive path as given
  int64_t TotalCompressed = 0;
  int64_t TotalUncompressd = 0;
  int64_t TotalFiles = 0;
  std::vector<ModuleSummary> Modules;  // largest uncompressed first
  std::vector<BucketSummary> Buckets;  // largest uncompressed first
  std::vector<LargeFile> LargestFiles;
  std::vector<std::string> Warnings;
};

struct ModuleDelta {
  std::string Module;
  int64_t DeltaCompressed = 0;
  int64_t DeltaUncompressed = 0;
  int64_t BaseUncompressed = 0;
  int64_t CandUncompressed = 0;
  bool AddedInCandidate = false;
  bool RemovedInCandidate = false;
};

struct BucketDelta {
  std::string Bucket;
  int64_t DeltaCompressed = 0;
  int64_t DeltaUncompressed = 0;
  int64_t BaseUncompressed = 0;
  int64_t CandUncompressed = 0;
};

// Deltas are candidate minus base: growth is positive.
struct Diff {
  std::string Base;
  std::string Candidate;
  int64_t DeltaCompressed = 0;
  int64_t DeltaUncompr = 0;
  std::vector<ModuleDelta> PerModule;  // largest absolute uncompressed delta first
  std::vector<BucketDelta> PerBucket;  // same order
  bool Regression = false;
  int64_t ThresholdBytes = 0;
};

// Measures the archive at path from its central directory. top_n > 0 lists that many of the
// largest entries (by uncompressed size). Fails only when the archive cannot be opened or its
// directory read: "open zip %s: %w".
errs::Result<Analysis> Analyze(const std::string& path, int top_n);

// Compares two analyses. A regression is an uncompressed growth strictly above a threshold
// greater than zero.
Diff Compare(const Analysis& base, const Analysis& candidate, int64_t threshold);

// A size such as "500K", "2 MB", "1G", "100" or "100B" (case and surrounding blanks ignored,
// blanks inside the number skipped; units are powers of 1024) in bytes; "" is 0. Failures:
// "empty size value", "invalid size %q" (fractions, signs and other suffixes included), and
// "size %q is too large: the limit is 9223372036854775807 bytes" when the byte count does not
// fit a signed 64-bit number.
errs::Result<int64_t> ParseSizeThreshold(std::string_view text);

// JSON forms, keys in the order of the fields above.
jsonx::Value ToJSON(const ModuleSummary& m);
jsonx::Value ToJSON(const BucketSummary& b);
jsonx::Value ToJSON(const LargeFile& f);
jsonx::Value ToJSON(const Analysis& a);
jsonx::Value ToJSON(const ModuleDelta& d);
jsonx::Value ToJSON(const BucketDelta& d);
jsonx::Value ToJSON(const Diff& d);

namespace detail {
// The module an entry name belongs to: its first path element ("meta" for META-INF in any
// case), or "apk" for entries at the archive's root.
std::string moduleForEntry(std::string_view name);
// The content bucket of an entry name.
Bucket bucketForEntry(std::string_view name);
}  // namespace detail

}  // namespace vantor::bundleanalysis
