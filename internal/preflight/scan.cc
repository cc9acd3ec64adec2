#include "internal/preflight/scan.h"

#include <algorithm>
#include <utility>

#include "internal/preflight/scan_context.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/size_checks.h"
#include "internal/preflight/target_sdk_policy.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

const std::vector<registeredScanner>& builtinRegistry() {
  static const std::vector<registeredScanner> registry = {
      {"manifest", scanManifest}, {"permissions", scanPermissions}, {"native_libs", scanNativeLibs},
      {"metadata", scanMetadata}, {"secrets", scanSecrets},         {"billing", scanBilling},
      {"privacy", scanPrivacy},   {"policy", scanPolicy},           {"size", scanSize},
  };
  return registry;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Why the scanner is skipped, or empty when it runs. The first matching rule decides.
std::string skipReason(std::string_view id, const std::vector<std::string>& only, const std::vector<std::string>& skip,
                       const Options& opts) {
  if (!only.empty() && !contains(only, id)) return "not selected by --only";
  if (contains(skip, id)) return "excluded by --skip";
  if (id == "secrets" && opts.SkipSecretScan) return "--skip-secrets";
  if (id == "metadata" && opts.ListingsDir.empty()) return "no --listings-dir provided";
  return {};
}

// Reported once, under the scanner whose reads used up the scan's read budget: every entry
// read after that was passed over, so the scan is incomplete and must not pass as clean.
Finding readBudgetFinding(const scanContext& c) {
  return Finding{
      .Check = "scan_budget",
      .Severity = std::string(SeverityError),
      .Message = textx::Sprintf("archive content inflates past the %s read budget of a %s archive; later reads "
                                "were skipped",
                                humanBytes(static_cast<int64_t>(std::min<uint64_t>(c.readBudget(), INT64_MAX))),
                                humanBytes(static_cast<int64_t>(std::min<uint64_t>(c.archiveBytes(), INT64_MAX)))),
      .Hint = "a real build of this size never inflates this far; check how the archive was produced"};
}

}  // namespace

const std::vector<registeredScanner>& scannerRegistry() { return builtinRegistry(); }

std::vector<std::string> ScannerIDs() {
  std::vector<std::string> ids;
  for (const registeredScanner& s : scannerRegistry()) ids.emplace_back(s.id);
  return ids;
}

std::vector<std::string> normalizeIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const std::string& element : ids) {
    std::string_view rest = element;
    while (true) {
      size_t comma = rest.find(',');
      std::string piece = textx::ToLower(textx::TrimSpace(rest.substr(0, comma)));
      if (!piece.empty()) out.push_back(std::move(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

errs::Error ValidateScannerIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> known = ScannerIDs();
  for (const std::string& id : normalizeIDs(ids)) {
    if (!contains(known, id)) return errs::Errorf("unknown scanner %q (known: %v)", id, known);
  }
  return {};
}

errs::Result<Report> Scan(const ctx::Context& c, const std::string& path, const Options& opts) {
  return scanWith(c, path, opts, scannerRegistry());
}

errs::Result<Report> scanWith(const ctx::Context& stop, const std::string& path, const Options& opts,
                              const std::vector<registeredScanner>& registry) {
  if (auto policy = targetSDKPolicy(opts, nullptr); !policy.ok()) return policy.error();
  if (auto err = ValidateScannerIDs(opts.Only)) return err;
  if (auto err = ValidateScannerIDs(opts.Skip)) return err;

  auto archive = zipx::Archive::Open(path);
  if (!archive.ok()) return errs::Errorf("open bundle: %w", archive.error());
  // Once the run ends, every read of the archive fails at its next piece; the scanners treat
  // such a read as any unreadable entry, so the scan looks at the run between scanners and
  // after the last one and gives no report.
  archive->SetStop(stop);
  // The context owns the archive, so it is closed on every way out.
  scanContext c(path, opts, std::move(archive).value());
  c.stop = stop;

  Report report;
  // Cannot fail: the options were checked above.
  if (auto policy = targetSDKPolicy(opts, c.manifest ? &*c.manifest : nullptr); policy.ok()) {
    report.TargetSDKPolicy = std::move(policy).value();
  }
  report.Path = path;
  report.Format = c.format;
  report.TotalSize = c.totalCompressed;
  if (c.manifest) {
    report.Package = c.manifest->Package;
    report.VersionCode = c.manifest->VersionCode;
    report.VersionName = c.manifest->VersionName;
    report.MinSdk = c.manifest->MinSdk;
    report.TargetSdk = c.manifest->TargetSdk;
  }

  const std::vector<std::string> only = normalizeIDs(opts.Only);
  const std::vector<std::string> skip = normalizeIDs(opts.Skip);
  bool budget_reported = false;
  for (const registeredScanner& s : registry) {
    ScannerRun run;
    run.ID = std::string(s.id);
    run.Reason = skipReason(s.id, only, skip, opts);
    run.Skipped = !run.Reason.empty();
    if (!run.Skipped) {
      if (auto err = stop.Err()) return err;
      std::vector<Finding> found = s.run(c);
      if (c.readBudgetExhausted() && !budget_reported) {
        found.push_back(readBudgetFinding(c));
        budget_reported = true;
      }
      for (Finding& f : found) {
        f.Scanner = run.ID;
        report.Findings.push_back(std::move(f));
      }
      run.Findings = static_cast<int64_t>(found.size());
      report.Checks.push_back(run.ID);
    }
    report.Scanners.push_back(std::move(run));
  }

  if (auto err = stop.Err()) return err;
  for (const Finding& f : report.Findings) {
    if (f.Severity == SeverityInfo) {
      ++report.Infos;
    } else if (f.Severity == SeverityWarning) {
      ++report.Warnings;
    } else if (f.Severity == SeverityError) {
      ++report.Errors;
    }
  }
  return report;
}

}  // namespace vantor::preflight
