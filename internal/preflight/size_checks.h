// The size checks: the archive's compressed total against the bundle limit, each dex file
// against the dex budget, the number of dex files, and a breakdown of large archives. They
// use the central directory alone; no entry is decompressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/report.h"
#include "internal/zipx/zip.h"

namespace vantor::preflight {

// Above this compressed total the size is reported as approaching the limit, whatever the
// limit is.
inline constexpr int64_t kBundleSizeWarningBytes = int64_t{150} << 20;
// More dex files than this slow cold start.
inline constexpr size_t kMaxDexFiles = 20;

inline constexpr std::string_view kAssetDeliveryURL = "https://developer.android.com/guide/playcore/asset-delivery";

// "1023 B", "1.0 KB", "1024.0 KB" (1048575), "200.0 MB": powers of 1024 up to TB, one decimal.
std::string humanBytes(int64_t n);

// The category of an entry by its lower-cased name: "dex", "native", "resources", "assets",
// "resource-table", "meta-inf" or "other".
std::string sizeBucket(std::string_view name);

// The n entries with the largest compressed sizes, largest first; equal sizes keep archive
// order.
std::vector<const zipx::Entry*> largestEntries(const std::vector<zipx::Entry>& entries, size_t n);

// The bundle_size error above the limit, else the warning above kBundleSizeWarningBytes.
std::vector<Finding> checkBundleSize(int64_t total_compressed, int64_t limit);
// A dex warning for each dex file whose uncompressed size is above the budget, then one when
// there are more than kMaxDexFiles dex files.
std::vector<Finding> checkDexBudget(const std::vector<zipx::Entry>& entries, int64_t budget);
// For an archive above kBundleSizeWarningBytes or half the limit: the compressed size per
// category and the five largest entries.
std::vector<Finding> checkPayloadBreakdown(const std::vector<zipx::Entry>& entries, int64_t total_compressed,
                                           int64_t limit);

}  // namespace vantor::preflight
