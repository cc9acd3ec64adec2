// `vantor checks`: the Google Checks API (surface v1alpha), standalone mode only. The apps
// a Checks account has connected, their compliance reports and analysis operations, and the
// upload of an app binary for analysis with a severity gate on its report.
#pragma once

#include <chrono>
#include <string>

#include "internal/cli/command/command.h"

namespace vantor::cli::checks {

// The top-level command "checks"; a word that names none of its subcommands is reported
// ("Unknown subcommand: <word>") before the usage.
command::CommandPtr ChecksCommand();

// Its groups: apps (list, get), reports (list, get), operations (get, wait, cancel, list,
// delete). Stray words after them give the usage alone.
command::CommandPtr AppsCommand();
command::CommandPtr ReportsCommand();
command::CommandPtr OperationsCommand();

// The upload leaf under the name "upload" or "analyze" (the same command).
command::CommandPtr UploadCommand(const std::string& name);

// The timeout of a WaitOperationRequest: whole seconds, rounded to the nearest (a tie to the
// even one), and "s" ("600s"; 1.5 s and 2.5 s both give "2s"); empty for zero or less.
std::string formatWaitTimeout(std::chrono::nanoseconds d);

}  // namespace vantor::cli::checks
