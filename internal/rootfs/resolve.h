// The confined lookup below a directory handle on which the trusted roots are built: every
// open made by this package goes through OpenBeneath, which never leaves its starting
// directory and never follows a symbolic link. Internal to the package (and its tests).
#pragma once

#include <sys/types.h>

#include <string_view>

namespace vantor::rootfs {

// Opens name relative to dirfd with open(2) flags and mode (used with O_CREAT). The lookup
// stays below dirfd (an absolute name or a ".." element fails with EXDEV) and refuses a
// symbolic link at any component, the last included (ELOOP). O_CLOEXEC is always added.
// Returns the new descriptor, or minus the errno.
//
// The kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS does the work when it
// exists; otherwise (ENOSYS, remembered for the process) the name is walked one element at a
// time with O_NOFOLLOW.
int OpenBeneath(int dirfd, std::string_view name, int flags, mode_t mode = 0);

// Whether the running kernel offers openat2 to this process.
bool Openat2Supported();

// Forces the element-by-element walk even where openat2 exists. Process-wide; for tests.
void ForceComponentWalkForTesting(bool force);

}  // namespace vantor::rootfs
