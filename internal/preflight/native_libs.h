// The native-library checks: 64-bit ABI coverage, 16 KB page alignment of 64-bit libraries,
// debug symbols left in libraries and the manifest's extractNativeLibs setting.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::preflight {

// Libraries above this uncompressed size are not inspected, and no more is ever read.
inline constexpr int64_t kMaxNativeLibBytes = int64_t{64} << 20;
// The segment alignment that 16 KB memory pages need.
inline constexpr uint64_t kPageAlignment = 16384;

inline constexpr std::string_view kSixtyFourBitURL = "https://developer.android.com/google/play/requirements/64-bit";
inline constexpr std::string_view kPageSizesURL = "https://developer.android.com/guide/practices/page-sizes";
inline constexpr std::string_view kReduceAppSizeURL = "https://developer.android.com/topic/performance/reduce-apk-size";

// Whether every loadable segment of a 64-bit ELF object is aligned to at least alignment.
// A 32-bit object counts as aligned. Fails for empty bytes ("empty file"), bytes that are not
// a readable ELF object (the reader's failure) and an object without loadable segments
// ("no PT_LOAD segments").
errs::Result<bool> isPageAligned(std::string_view data, uint64_t alignment);

// The bytes are a readable ELF object with a section named ".symtab" or starting ".debug_".
bool hasDebugSections(std::string_view data);

}  // namespace vantor::preflight
