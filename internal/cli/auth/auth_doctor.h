// `auth doctor`: a diagnosis of the authentication part of the configuration, and the few
// repairs that need no decision from the user.
#pragma once

#include <string>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::auth {

struct authReport {
  int Errors = 0;
  int Warnings = 0;
  std::vector<std::string> Checks;  // one line per observation, in the order they are made
};

struct fixResult {
  std::string Name;    // "config_directory", "config_file" or "service_account"
  std::string Status;  // "fixed", "failed", "dry_run" or "manual_action_required"
  std::string Message;
};

jsonx::Value ToJSON(const authReport& r);
jsonx::Value ToJSON(const fixResult& f);

// Loads the configuration in use and reports on its profiles, the environment credentials
// and the profile that would be used. A configuration that fails to load is one error.
authReport buildAuthReport();

// "Auth Doctor", the checks as bullet lines, then the counts or "No issues found.".
errs::Error printAuthReport(iox::Writer& w, const authReport& report);

// The repairs of the global configuration that apply, carried out when apply is set and
// otherwise only described. The report decides nothing.
std::vector<fixResult> attemptFixes(const ctx::Context& c, const authReport& report, bool apply);

// "No fixes available." or the "Fix Results:" section.
errs::Error printFixes(iox::Writer& w, const std::vector<fixResult>& fixes);

}  // namespace vantor::cli::auth
