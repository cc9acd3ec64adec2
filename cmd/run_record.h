// What a run leaves behind: one audit entry and, on request, a JUnit report.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/runctx/context.h"

namespace vantor::cmd {

// Appends the run's audit entry; a write failure is ignored. No credential the run has sent
// appears in it.
void logAudit(const ctx::Context& c, cli::runtime::RuntimePtr rt, const std::string& command_name,
              const std::vector<std::string>& args, const errs::Error& failure, std::chrono::nanoseconds duration);

// The arguments with secret values replaced by "<redacted>".
std::vector<std::string> scrubArgs(const std::vector<std::string>& args);
bool isSensitiveFlag(const std::string& flag_text);

// The failure's text goes in with URLs redacted and without any credential the run has sent.
errs::Error writeJUnitReport(runctx::Filesystem& fs, const std::string& path, const std::string& command_name,
                             const errs::Error& failure, std::chrono::nanoseconds duration);

}  // namespace vantor::cmd
