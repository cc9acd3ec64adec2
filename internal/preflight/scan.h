// The offline readiness scan of one app bundle or APK: it opens the archive, reads its
// central directory once, decodes the manifest, runs the nine scanners in registry order
// over one shared scan context and gathers their findings into a Report. No network.
#pragma once

#include <string>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/preflight/options.h"
#include "internal/preflight/report.h"

namespace vantor::preflight {

// Scans the archive at path. Fails only for bad options ("--app-type must be ...",
// "--min-target-sdk must be non-negative"), unknown scanner IDs in Only or Skip, an archive
// that cannot be opened ("open bundle: %w"), and c's end: the reads of the archive stop
// within a piece once c has ended, and the scan then gives c's failure, never a report
// built from cut reads. Everything found inside the archive becomes findings.
errs::Result<Report> Scan(const ctx::Context& c, const std::string& path, const Options& opts);

// The registry IDs in registry order (a fresh list).
std::vector<std::string> ScannerIDs();

// Fails with "unknown scanner %q (known: %v)" for the first normalised ID that is not
// registered.
errs::Error ValidateScannerIDs(const std::vector<std::string>& ids);

// Splits every element at ",", trims and lower-cases each piece, drops empty ones; order
// and duplicates are kept.
std::vector<std::string> normalizeIDs(const std::vector<std::string>& ids);

}  // namespace vantor::preflight
