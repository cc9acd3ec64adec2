#include "internal/cli/shared/root_flags.h"

#include <cstdlib>

#include "internal/corvane/mode.h"
#include "internal/errkind/errors.h"
#include "internal/textx/format.h"

namespace vantor::cli::shared {

RootFlags BindRootFlags(flag::FlagSet& fs) {
  RootFlags rf;
  if (vantor::corvane::Enabled()) {
    fs.String("account", "",
              "Google Play account to use: a service-account email from `vantor accounts` (or VANTOR_ACCOUNT)");
    fs.String("project", "", "Corvane Project id (default: the Project directory you are in)");
  } else {
    rf.Profile = fs.String("profile", "", "Config profile to use (overrides VANTOR_PROFILE)");
  }
  rf.Debug = fs.Bool("debug", false, "Disable progress spinners (sets VANTOR_DEBUG=1)");
  rf.DryRun = fs.Bool("dry-run", false, "Preview write operations without executing them");
  rf.Report = fs.String("report", "", "CI report format (junit)");
  rf.ReportFile = fs.String("report-file", "", "CI report output file path");
  return rf;
}

void RootFlags::Apply() const {
  if (Profile) {
    std::string p = textx::TrimSpace(*Profile);
    if (!p.empty()) ::setenv("VANTOR_PROFILE", p.c_str(), 1);
  }
  if (Debug && *Debug) ::setenv("VANTOR_DEBUG", "1", 1);
}

errs::Error RootFlags::ValidateReportFlags() const {
  std::string report = Report ? textx::TrimSpace(*Report) : std::string();
  std::string file = ReportFile ? textx::TrimSpace(*ReportFile) : std::string();
  if (report.empty() && file.empty()) return {};
  if (file.empty()) return errkind::UsageError("--report-file is required when --report is set");
  if (report.empty()) return errkind::UsageError("--report is required when --report-file is set");
  std::string format = textx::ToLower(report);
  if (format != "junit") return errkind::UsageErrorf("unsupported report format %q (supported: junit)", format);
  return {};
}

}  // namespace vantor::cli::shared
