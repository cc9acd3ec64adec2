// The release-readiness report: every check the tool can make before a release goes out, in
// fixed groups (artifact, local listings, local screenshots, release notes, app-content
// inventory, remote Play state, manual follow-ups), and the print-and-judge step shared by
// `validate` and `validate submission`. `publish track` builds the same report as its gate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/preflight/options.h"
#include "internal/preflight/report.h"
#include "internal/validation/app_content.h"
#include "internal/validation/readiness.h"

namespace vantor::cli::validate {

struct ValidationResult;

// The inputs of the report; texts as typed, trimmed where the report needs it.
struct ReadinessOptions {
  std::string Package{};
  std::string Track{};
  std::string Bundle{};
  std::string APK{};
  std::string Dir{};  // a metadata directory of the combined layout
  std::string ListingsDir{};
  std::string ScreenshotsDir{};
  std::string ReleaseNotes{};  // plain text, a JSON array, or "@" and a file
  std::string AppContent{};    // inventory JSON or "@" and a path
  std::string AppType{};
  int64_t MinTargetSDK = 0;
  bool Offline = false;
  bool Strict = false;
  std::string Output{};  // used only when printing
  bool Pretty = false;
};

// What the remote group read in its temporary edit.
struct remoteReadinessState {
  jsonx::Value Tracks = jsonx::Value::EmptyArray();  // the API's tracks of the edit
  std::optional<jsonx::Value> TargetTrack;           // the track named exactly as asked
  jsonx::Value Listings = jsonx::Value::EmptyArray();
};

// The whole report; never fails (every failure becomes a check). Replaceable: tests of
// callers put a fixed report behind it.
extern std::function<validation::ReadinessReport(const ctx::Context&, ReadinessOptions)> BuildReadinessReport;
validation::ReadinessReport buildReadinessReport(const ctx::Context& c, const ReadinessOptions& options);

// The offline artifact scan and the remote read, replaceable in tests.
extern std::function<errs::Result<preflight::Report>(const ctx::Context&, const std::string&,
                                                     const preflight::Options&)>
    scanArtifact;
extern std::function<errs::Result<remoteReadinessState>(const ctx::Context&, const std::string& package,
                                                        const std::string& track)>
    fetchRemoteReadinessState;

// Builds the report, writes its summary line to the error stream, prints it, and fails with a
// ReportedError for blocking checks (or, with Strict, for warnings).
errs::Error runReadinessCommand(const ctx::Context& c, const ReadinessOptions& options);

// The verdict of a report used as a gate, as a ReportedError (the report is already printed):
// "<command>: found N <blocking>" when it holds blocking checks, else with strict
// "<command>: strict mode found N warning(s)" when it holds warnings; no failure otherwise.
errs::Error ReadinessGate(const validation::ReadinessReport& report, bool strict, std::string_view command,
                          std::string_view blocking = "blocking issue(s)");

// The app-content group alone: not-provided, invalid, or loaded and the inventory's rules.
void addAppContentChecks(const ctx::Context& c, validation::ReadinessReport& report, const std::string& input);
// The inventory read strictly from JSON text or "@" and a file (a regular file within the
// bound of JSON arguments; a named pipe or device is refused without waiting on it).
errs::Result<validation::AppContentInventory> loadAppContentInventory(const ctx::Context& c, const std::string& input);
// The legacy verdict as checks of the section: errors, warnings, then "<section> checks passed."
// when the verdict is valid.
void addValidationResultChecks(validation::ReadinessReport& report, const std::string& section,
                               const ValidationResult* result);

// "Track trimmed, production when blank".
std::string normalizedTrack(const std::string& track);

}  // namespace vantor::cli::validate
