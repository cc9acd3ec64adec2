// `vantor checks`: the Google Checks API (surface v1alpha), standalone mode only. The apps
// a Checks account has connected, their compliance reports and analysis operations, the
// upload of an app binary for analysis with a severity gate on its report, the AI-safety
// classification of a text, and repository scans.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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

// The group "content" with its one leaf, classify.
command::CommandPtr ContentCommand();
// The classification leaf under name. Its short usage is the first usage line when that is
// not blank, else the usage of `checks classify` (name "classify") or of `checks content
// classify`.
command::CommandPtr ClassifyCommand(const std::string& name, const std::vector<std::string>& usage_lines);

// The group "repo-scans": generate, get, list, operation.
command::CommandPtr RepoScansCommand();

// The timeout of a WaitOperationRequest: whole seconds, rounded to the nearest (a tie to the
// even one), and "s" ("600s"; 1.5 s and 2.5 s both give "2s"); empty for zero or less.
std::string formatWaitTimeout(std::chrono::nanoseconds d);

}  // namespace vantor::cli::checks
