// Whole-file writes and reads used through the command context's filesystem: atomic
// replace through a temporary name beginning ".vantor-tmp-", exclusive create, read.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::rootfs {

// Writes data to path atomically: a temporary file in the same directory, fsync, rename
// over the target, fsync of the directory. Missing parent directories are created with
// dir_mode.
errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode);
// Creates path with data; fails (errs::ErrExist) when it already exists.
errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode);
// The whole content of the file at path.
errs::Result<std::string> ReadFile(const std::string& path);
// Creates path and its missing parents with mode (Go's os.MkdirAll).
errs::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace vantor::rootfs
