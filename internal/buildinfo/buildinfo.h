// The build's identity: version, commit and build date, shown by --version and compared by
// the update check. They are build settings (CMake cache variables VANTOR_BUILD_VERSION,
// VANTOR_BUILD_COMMIT and VANTOR_BUILD_DATE), compiled into buildinfo.cc only, so a changed
// value rebuilds one file.
#pragma once

namespace vantor::buildinfo {

extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kDate;

}  // namespace vantor::buildinfo
