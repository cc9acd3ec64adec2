// The build's identity: version, commit and build date, shown by --version and compared by
// the update check.
#pragma once

namespace vantor::buildinfo {

inline constexpr const char* kVersion = "1.0.2+corvane.1";
inline constexpr const char* kCommit = "912dd29caeae";
inline constexpr const char* kDate = "2026-11-08T04:27:50Z";

}  // namespace vantor::buildinfo
