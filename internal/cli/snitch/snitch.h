// vantor snitch: turns a report of friction with the tool into an issue in the tool's own
// repository (preview by default, --confirm files it, --local logs it to .vantor/snitch.log),
// and vantor snitch flush prints that log.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::snitch {

// One report: a line of the local log and the source of an issue.
struct LogEntry {
  std::string Description;
  std::string Repro;
  std::string Expected;
  std::string Actual;
  std::vector<std::string> Labels;
  std::string Severity;
  std::string Timestamp;  // RFC 3339 with nanoseconds, trailing zeros dropped
  std::string VantorVersion;
  std::string OS;
};

jsonx::Value ToJSON(const LogEntry& e);

// The repository's labels, sorted; Truncated when the listing stopped at its 10-page cap on a
// full page, so that labels beyond the first 1,000 were never seen.
struct LabelListing {
  std::vector<std::string> Names;
  bool Truncated = false;
};

std::vector<std::string> dedupeLabels(const std::vector<std::string>& labels);
std::string issueTitle(const LogEntry& e);
std::string issueBody(const LogEntry& e);
std::vector<std::string> issueLabels(const LogEntry& e);
errs::Result<LabelListing> listRepoLabels(const ctx::Context& c, const std::string& token);
errs::Result<std::vector<std::string>> validateRequestedLabels(const ctx::Context& c, const std::string& token,
                                                               const std::vector<std::string>& labels);
errs::Result<std::vector<LogEntry>> readLocalLog(const std::string& path);
// Hands each entry of the log at path to visit, in file order, holding one line at a time
// however long the log; the first failure (the read's, a line's, visit's) ends it. Only the
// bytes the file held when it was opened are read. Lines are numbered and decoded as
// readLocalLog does; a log that does not exist has no entries. With a context, the read stops
// between two pieces once it has ended.
errs::Error forEachLocalEntry(const ctx::Context* c, const std::string& path,
                              const std::function<errs::Error(LogEntry&)>& visit);
std::string formatLocalEntries(const std::vector<LogEntry>& entries);
// One entry as formatLocalEntries prints it, numbered n (from 1), with the empty line that
// comes before every entry but the first.
std::string formatLocalEntry(const LogEntry& e, size_t n);

// The top-level command "snitch", with the program's version line.
command::CommandPtr SnitchCommand(const std::string& version_line);

}  // namespace vantor::cli::snitch
