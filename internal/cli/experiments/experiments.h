// Store-listing experiments. Their lifecycle and results live in the Play Console: the API
// offers no operation for them, and a chosen winner can only be applied by writing its texts
// and images through the edits listings and images resources. "support" reports this from
// the API schema index in the program; "apply-winner" applies a winner that a person chose,
// kept in a local metadata directory, through the resumable sync transaction.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/sync/records.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::experiments {

// What the official API offers for experiments. Only DiscoveryMethodsFound and
// DiscoveryRevision come from the schema index; the rest is fixed.
struct supportResult {
  bool OfficialLifecycleAPI = false;
  bool OfficialResultsAPI = false;
  bool OfficialApplyWinnerAPI = false;
  std::vector<std::string> ApplyWinnerResources;
  std::vector<std::string> DiscoveryMethodsFound;  // never null when printed
  std::string DiscoveryRevision;                   // left out when empty
  bool ManualConsoleRequired = false;
  bool PrivateInterfacesUsed = false;
  std::string RecommendedApplyCommand;
};

// What apply-winner did: the winner as given (trimmed) and the sync run.
struct applyWinnerResult {
  std::string Provider;
  std::string SelectionSource;
  std::string Winner;
  std::string Lifecycle;
  sync::syncRunResult Sync;
};

jsonx::Value ToJSON(const supportResult& r);
jsonx::Value ToJSON(const applyWinnerResult& r);

// The support report: the Android Publisher methods of the index that mention
// "experiment" and the index's revision of that API.
errs::Result<supportResult> currentSupport();

// The top-level command "experiments" and its leaves.
command::CommandPtr ExperimentsCommand();
command::CommandPtr SupportCommand();
command::CommandPtr ApplyWinnerCommand();

}  // namespace vantor::cli::experiments
