// The options of an offline scan. A limit of 0 or less means its default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::preflight {

inline constexpr int64_t kDefaultMaxBundleBytes = int64_t{200} << 20;      // 200 MiB
inline constexpr int64_t kDefaultMaxDexBytes = int64_t{64} << 20;          // 64 MiB
inline constexpr int64_t kDefaultMaxScanBytesPerEntry = int64_t{5} << 20;  // 5 MiB
inline constexpr int64_t kDefaultMaxDexScanBytes = int64_t{96} << 20;      // 96 MiB

struct Options {
  int64_t MaxBundleBytes = 0;        // limit of the archive's compressed size
  int64_t MaxDexBytes = 0;           // uncompressed budget of each dex file
  bool SkipSecretScan = false;       // skip the secrets scanner
  int64_t MaxScanBytesPerEntry = 0;  // bytes read from one entry for the manifest and text scanning
  int64_t MaxDexScanBytes = 0;       // bytes read from one dex file when searching it
  std::string ListingsDir{};         // listings directory; empty skips the metadata scanner
  int64_t MinTargetSDK = 0;          // minimum target SDK override; 0 uses the policy
  std::string AppType{};             // submission policy app type; empty detects it
  // Scanner IDs to run / to leave out; each element may hold several IDs separated by commas.
  std::vector<std::string> Only{};
  std::vector<std::string> Skip{};
};

}  // namespace vantor::preflight
