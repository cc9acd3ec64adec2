// Whether the tests run in a build with the address sanitizer (VANTOR_SANITIZE). Its shadow
// memory, its allocator's mappings and its checks on every access make bounds on memory,
// mappings and time that the ordinary build keeps meaningless there: a test skips such a bound
// in that build, saying why, and keeps it as it is in every other.
//
//   if (testsupport::kSanitized) GTEST_SKIP() << "peak memory is the sanitizer's there";
#pragma once

namespace vantor::testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vantor::testsupport
