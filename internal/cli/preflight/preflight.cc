#include "internal/cli/preflight/preflight.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "internal/bundleanalysis/analysis.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/errkind/errors.h"
#include "internal/output/output.h"
#include "internal/preflight/scan.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::preflight {

namespace {

constexpr const char* kLongHelp = R"(Run offline checks against an AAB or APK without any API calls.

AndroidManifest.xml is fully decoded — binary AXML for APKs, aapt2 protobuf
for App Bundles — so checks read real, typed attribute values rather than
guessing from substrings.

Scanners:
  manifest     debuggable/testOnly flags, exported components, foreground
               service types, package and version sanity
  permissions  restricted permissions needing a Play declaration, sensitive
               permissions needing a Data safety disclosure, legacy storage
  native_libs  64-bit coverage, 16 KB page alignment, debug symbols
  metadata     listing text limits and real screenshot dimensions
               (requires --listings-dir)
  secrets      API keys, private keys, keystores, developer artifacts
  billing      Play Billing vs third-party payment processors
  privacy      analytics/ads SDKs and advertising ID consistency
  policy       target API level floor, restricted services, upload format
  size         download size budget, dex count, payload breakdown

Exit codes:
  0   no findings at or above --fail-on
  1   findings at or above --fail-on severity

Target SDK policy effective 2026-08-31: mobile 36, Wear OS/Automotive 35,
TV/XR 34. Permanently private organization apps are exempt. Without
--app-type, a required <uses-feature> for watch, automotive, leanback or XR
selects the app type; otherwise the mobile rule applies. For a Play-approved
extension, explicitly set --min-target-sdk to the permitted level; the report
marks this override.

Examples:
  vantor preflight --file app.aab
  vantor preflight --file app.aab --fail-on warning
  vantor preflight --file app.aab --listings-dir ./metadata
  vantor preflight --file app.aab --only manifest,permissions
  vantor preflight --file app.aab --skip size --output json | jq .)";

struct preflightFlags {
  std::string* file = nullptr;
  std::string* listings_dir = nullptr;
  std::string* only = nullptr;
  std::string* skip = nullptr;
  int64_t* min_target_sdk = nullptr;
  std::string* app_type = nullptr;
  std::string* max_size = nullptr;
  std::string* max_dex = nullptr;
  bool* skip_secrets = nullptr;
  bool* list_scanners = nullptr;
  std::string* fail_on = nullptr;
  shared::OutputFlags out;
};

// Sort bucket of a severity: errors and unknown texts first, then warnings, then infos.
int sortBucket(std::string_view severity) {
  if (severity == vantor::preflight::SeverityWarning) return 1;
  if (severity == vantor::preflight::SeverityInfo) return 2;
  return 0;
}

// A size flag in bytes; a blank flag leaves the limit at its default.
errs::Error parseSizeFlag(std::string_view name, const std::string& text, int64_t* out) {
  if (textx::TrimSpace(text).empty()) return {};
  auto n = bundleanalysis::ParseSizeThreshold(text);
  if (!n.ok()) return errs::Errorf("--%s: %w", name, n.error());
  *out = *n;
  return {};
}

errs::Error runPreflight(const ctx::Context& c, const preflightFlags& f) {
  if (*f.list_scanners) {
    std::string out;
    for (const std::string& id : vantor::preflight::ScannerIDs()) out += id + "\n";
    return runctx::Stdout(c)->Write(out);
  }
  if (auto err = shared::ValidateOutputFlags(*f.out.Output, *f.out.Pretty, {"text"})) return err;
  if (textx::TrimSpace(*f.file).empty()) return errs::New("--file is required");
  auto fail_on = parseSeverity(*f.fail_on);
  if (!fail_on.ok()) return fail_on.error();

  vantor::preflight::Options opts;
  opts.SkipSecretScan = *f.skip_secrets;
  opts.ListingsDir = textx::TrimSpace(*f.listings_dir);
  opts.MinTargetSDK = *f.min_target_sdk;
  opts.AppType = *f.app_type;
  // The driver splits the text at commas.
  if (std::string only = textx::TrimSpace(*f.only); !only.empty()) opts.Only = {only};
  if (std::string skip = textx::TrimSpace(*f.skip); !skip.empty()) opts.Skip = {skip};
  if (auto err = parseSizeFlag("max-size", *f.max_size, &opts.MaxBundleBytes)) return err;
  if (auto err = parseSizeFlag("max-dex", *f.max_dex, &opts.MaxDexBytes)) return err;

  auto report = vantor::preflight::Scan(c, *f.file, opts);
  if (!report.ok()) return report.error();

  if (*f.out.Output == "text") {
    if (auto err = printTextReport(*runctx::Stdout(c), *report)) return err;
  } else if (auto err = shared::PrintOutputContext(c, *report, *f.out.Output, *f.out.Pretty)) {
    return err;
  }

  if (report->AtOrAbove(*fail_on)) {
    return errkind::NewReportedError(errs::Errorf("preflight: %d error(s), %d warning(s), %d info", report->Errors,
                                                  report->Warnings, report->Infos));
  }
  return {};
}

}  // namespace

errs::Result<vantor::preflight::Severity> parseSeverity(std::string_view text) {
  std::string s = textx::ToLower(textx::TrimSpace(text));
  if (s == "info") return vantor::preflight::Severity(vantor::preflight::SeverityInfo);
  if (s == "warn" || s == "warning") return vantor::preflight::Severity(vantor::preflight::SeverityWarning);
  if (s == "err" || s == "error") return vantor::preflight::Severity(vantor::preflight::SeverityError);
  return errs::New("--fail-on must be one of: info, warning, error");
}

void sortFindings(std::vector<vantor::preflight::Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(),
                   [](const vantor::preflight::Finding& a, const vantor::preflight::Finding& b) {
                     int ba = sortBucket(a.Severity), bb = sortBucket(b.Severity);
                     if (ba != bb) return ba < bb;
                     if (a.Check != b.Check) return a.Check < b.Check;
                     return a.Entry < b.Entry;
                   });
}

errs::Error printTextReport(iox::Writer& w, const vantor::preflight::Report& r) {
  const std::string title = "vantor preflight";
  std::string out = title + "\n" + std::string(title.size(), '=') + "\n";
  out += textx::Sprintf("  File:   %s\n", r.Path);
  if (!r.Format.empty()) out += textx::Sprintf("  Format: %s\n", r.Format);
  if (!r.Package.empty()) {
    out += textx::Sprintf("  App:    %s", r.Package);
    if (!r.VersionName.empty() || r.VersionCode > 0) {
      out += textx::Sprintf(" (%s, versionCode %d)", r.VersionName, r.VersionCode);
    }
    out += "\n";
  }
  if (r.MinSdk > 0 || r.TargetSdk > 0) out += textx::Sprintf("  SDK:    min %d, target %d\n", r.MinSdk, r.TargetSdk);
  out += textx::Sprintf("  Size:   %d bytes\n", r.TotalSize);
  const vantor::preflight::TargetSDKPolicy& p = r.TargetSDKPolicy;
  out += textx::Sprintf("  Target SDK policy: %s, minimum %d, effective %s (override: %t, exempt: %t)\n", p.AppType,
                        p.Minimum, p.EffectiveDate, p.Override, p.Exempt);
  if (!p.DetectedFrom.empty()) out += textx::Sprintf("  App type detected from: %s\n", p.DetectedFrom);
  out += "\n";
  if (r.Findings.empty()) out += "  No findings. Looks clean.\n";

  for (const vantor::preflight::ScannerRun& run : r.Scanners) {
    if (run.Skipped) {
      out += textx::Sprintf("  %-12s skipped (%s)\n", run.ID, run.Reason);
      continue;
    }
    std::vector<vantor::preflight::Finding> findings = r.FindingsFor(run.ID);
    if (findings.empty()) {
      out += textx::Sprintf("  %-12s ok\n", run.ID);
      continue;
    }
    out += textx::Sprintf("  %-12s %d finding(s)\n", run.ID, findings.size());
    sortFindings(findings);
    for (const vantor::preflight::Finding& f : findings) {
      out += textx::Sprintf("    [%s] %s: %s\n", textx::ToUpper(f.Severity), f.Check, f.Message);
      if (!f.Entry.empty()) out += textx::Sprintf("           entry: %s\n", f.Entry);
      if (!f.Hint.empty()) out += textx::Sprintf("            hint: %s\n", f.Hint);
      if (!f.Ref.empty()) out += textx::Sprintf("             ref: %s\n", f.Ref);
    }
  }
  out += textx::Sprintf("\nSummary: %d error(s), %d warning(s), %d info\n", r.Errors, r.Warnings, r.Infos);
  // Entry names, package and version texts come from the archive: a crafted one must not
  // drive the terminal (clear it, move the cursor over a finding, retitle the window).
  return w.Write(output::SanitizeTerminal(out));
}

command::CommandPtr PreflightCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "preflight";
  c->ShortUsage = "vantor preflight --file <app.aab> [flags]";
  c->ShortHelp = "Run offline compliance and hygiene checks against an AAB/APK.";
  c->LongHelp = kLongHelp;
  c->Usage = shared::DefaultUsageFunc;
  auto fs = std::make_shared<flag::FlagSet>("preflight");
  preflightFlags f;
  f.file = fs->String("file", "", "Path to .aab or .apk to scan (required)");
  f.listings_dir = fs->String("listings-dir", "", "Listings directory to validate (enables the metadata scanner)");
  f.only = fs->String("only", "", "Comma-separated scanners to run (default: all)");
  f.skip = fs->String("skip", "", "Comma-separated scanners to exclude");
  f.min_target_sdk =
      fs->Int("min-target-sdk", 0, "Minimum accepted targetSdkVersion (default: the current Play requirement)");
  f.app_type = fs->String("app-type", "",
                          "Submission policy: mobile, wear, automotive, tv, xr, private (permanently private "
                          "organization apps) (default: detected from the manifest, else mobile)");
  f.max_size = fs->String("max-size", "", "Max allowed bundle size (e.g. 150M)");
  f.max_dex = fs->String("max-dex", "", "Max allowed size per dex file (e.g. 64M)");
  f.skip_secrets = fs->Bool("skip-secrets", false, "Skip the secrets scanner (faster)");
  f.list_scanners = fs->Bool("list-scanners", false, "Print the available scanner IDs and exit");
  f.fail_on = fs->String("fail-on", "error", "Exit non-zero when findings reach this severity: info, warning, error");
  f.out = shared::BindOutputFlags(*fs, "text", "Output format: text (default), json, markdown");
  c->FlagSet = fs;
  // The flag values live in the command's flag set.
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>&) { return runPreflight(cx, f); };
  return c;
}

}  // namespace vantor::cli::preflight
