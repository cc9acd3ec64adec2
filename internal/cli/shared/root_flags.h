// The global flags of the root command.
#pragma once

#include <string>

#include "internal/errs/errors.h"
#include "internal/flag/flag.h"

namespace vantor::cli::shared {

struct RootFlags {
  std::string* Profile = nullptr;  // absent in relay mode
  bool* Debug = nullptr;
  bool* DryRun = nullptr;
  std::string* Report = nullptr;
  std::string* ReportFile = nullptr;

  // Exports VANTOR_PROFILE (trimmed, when not blank) and VANTOR_DEBUG ("1" when set).
  void Apply() const;
  // Checks the --report / --report-file pair; failures are usage errors.
  errs::Error ValidateReportFlags() const;
};

// Defines the root flags on fs: --profile (standalone) or --account and --project (relay),
// then --debug, --dry-run, --report, --report-file.
RootFlags BindRootFlags(flag::FlagSet& fs);

}  // namespace vantor::cli::shared
