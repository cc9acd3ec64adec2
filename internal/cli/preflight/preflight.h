// The `preflight` command: the offline readiness scan of one app bundle or APK, printed as
// text, JSON or Markdown, failing through an already-reported failure when findings reach the
// --fail-on severity.
#pragma once

#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/preflight/report.h"

namespace vantor::cli::preflight {

// The top-level command "preflight".
command::CommandPtr PreflightCommand();

// "info"; "warn" or "warning"; "err" or "error" (trimmed, any case). Otherwise
// "--fail-on must be one of: info, warning, error".
errs::Result<vantor::preflight::Severity> parseSeverity(std::string_view text);

// The text report: header lines, one block per scanner in registry order, the summary.
errs::Error printTextReport(iox::Writer& w, const vantor::preflight::Report& report);

// Stable sort: errors (and unknown severities) first, then warnings, then infos; then by
// check, then by entry, in byte order.
void sortFindings(std::vector<vantor::preflight::Finding>& findings);

}  // namespace vantor::cli::preflight
