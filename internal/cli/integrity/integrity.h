#pragma once

#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::cli::integrity {

// The top-level command "integrity".
command::CommandPtr IntegrityCommand();
// "integrity decode" and "integrity decode-pc": one constructor for both token kinds.
command::CommandPtr DecodeAndroidCommand();
command::CommandPtr DecodePCCommand();
// "integrity device-recall-write".
command::CommandPtr DeviceRecallWriteCommand();

// The largest token file that is read. Real tokens are a few KiB; a longer input is refused
// rather than cut, since a cut token would only come back as a failure that looks like
// Google's.
inline constexpr size_t kMaxTokenBytes = size_t{4} << 20;

// The encoded token from the file at path, or from the context's standard input when path is
// exactly "-", trimmed. Failures: "open token file: %w", "read token: %w", "token file
// exceeds 4194304 bytes" and "token file is empty".
errs::Result<std::string> readToken(const ctx::Context& c, const std::string& path);

}  // namespace vantor::cli::integrity
