#include "internal/cli/validate/readiness.h"

#include <algorithm>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/inputs.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/validate/legacy.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/preflight/metadata.h"
#include "internal/preflight/scan.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/validation/listing.h"

namespace vantor::cli::validate {

using validation::ReadinessCheck;
using validation::ReadinessReport;
using Details = std::map<std::string, jsonx::Value>;

std::function<ReadinessReport(const ctx::Context&, ReadinessOptions)> BuildReadinessReport =
    [](const ctx::Context& c, ReadinessOptions options) { return buildReadinessReport(c, options); };

std::function<errs::Result<preflight::Report>(const ctx::Context&, const std::string&, const preflight::Options&)>
    scanArtifact = preflight::Scan;

namespace {

std::string trim(const std::string& s) { return std::string(textx::TrimSpace(s)); }

void add(ReadinessReport& report, std::string id, std::string section, std::string_view state, std::string message,
         std::string remediation = "", Details details = {}) {
  report.AddCheck(ReadinessCheck{.ID = std::move(id),
                                 .Section = std::move(section),
                                 .State = std::string(state),
                                 .Message = std::move(message),
                                 .Remediation = std::move(remediation),
                                 .Details = std::move(details)});
}

std::string stateOf(std::string_view severity) {
  if (severity == validation::kSeverityError) return std::string(validation::kStateBlocking);
  if (severity == validation::kSeverityWarning) return std::string(validation::kStateWarning);
  return std::string(validation::kStateInfo);
}

void addResult(ReadinessReport& report, const std::string& section, const validation::CheckResult& r) {
  report.AddCheck(ReadinessCheck{.ID = r.ID,
                                 .Section = section,
                                 .State = stateOf(r.Severity),
                                 .Locale = r.Locale,
                                 .Field = r.Field,
                                 .Message = r.Message,
                                 .Remediation = r.Remediation});
}

void addResult(ReadinessReport& report, const std::string& section, const std::optional<validation::CheckResult>& r) {
  if (r) addResult(report, section, *r);
}

void addArtifactChecks(const ctx::Context& c, ReadinessReport& report, const ReadinessOptions& o) {
  std::string path = trim(o.Bundle);
  if (path.empty()) path = trim(o.APK);
  if (path.empty()) {
    add(report, "artifact-not-provided", "artifact", validation::kStateWarning,
        "No local artifact was provided for validation.",
        "Provide --bundle or --apk to verify the artifact before publishing.");
    return;
  }
  report.Artifact = pathx::Base(path);
  preflight::Options scan_options{
      .ListingsDir = trim(o.ListingsDir), .MinTargetSDK = o.MinTargetSDK, .AppType = o.AppType};
  if (scan_options.ListingsDir.empty()) scan_options.ListingsDir = trim(o.Dir);
  auto scan = scanArtifact(c, path, scan_options);
  if (!scan.ok()) {
    add(report, "artifact-preflight-failed", "artifact", validation::kStateBlocking,
        textx::Sprintf("Offline artifact preflight could not run: %v", scan.error().Message()),
        "Provide a readable AAB/APK ZIP archive and rerun vantor preflight for details.");
    return;
  }
  if (!scan->Package.empty()) {
    if (report.PackageName.empty()) {
      report.PackageName = scan->Package;
    } else if (report.PackageName != scan->Package) {
      add(report, "artifact-package-mismatch", "artifact", validation::kStateBlocking,
          textx::Sprintf("Artifact package %q does not match requested package %q.", scan->Package, report.PackageName),
          "Release the artifact under its manifest applicationId or provide the correct package.");
    }
  }
  add(report, "artifact-preflight-complete", "artifact", validation::kStateInfo,
      textx::Sprintf("Ran %d offline artifact scanners.", static_cast<int64_t>(scan->Checks.size())), "",
      Details{{"format", jsonx::Value::String(scan->Format)},
              {"package", jsonx::Value::String(scan->Package)},
              {"versionCode", jsonx::Value::Int(scan->VersionCode)},
              {"versionName", jsonx::Value::String(scan->VersionName)},
              {"minSdk", jsonx::Value::Int(scan->MinSdk)},
              {"targetSdk", jsonx::Value::Int(scan->TargetSdk)},
              {"size", jsonx::Value::Int(scan->TotalSize)}});
  for (const preflight::Finding& f : scan->Findings) {
    Details details{{"scanner", jsonx::Value::String(f.Scanner)}};
    if (!f.Entry.empty()) details["entry"] = jsonx::Value::String(f.Entry);
    if (!f.Ref.empty()) details["reference"] = jsonx::Value::String(f.Ref);
    report.AddCheck(ReadinessCheck{.ID = "preflight-" + f.Scanner + "-" + f.Check,
                                   .Section = "artifact",
                                   .State = stateOf(f.Severity),
                                   .Field = f.Entry,
                                   .Message = f.Message,
                                   .Remediation = f.Hint,
                                   .Details = std::move(details)});
  }
}

void addLocalListingChecks(const ctx::Context& c, ReadinessReport& report, const ReadinessOptions& o) {
  std::string dir = trim(o.ListingsDir);
  if (dir.empty()) dir = trim(o.Dir);
  if (dir.empty()) {
    add(report, "local-listings-skipped", "metadata", validation::kStateInfo,
        "No local listings directory was provided.",
        "Provide --dir or --listings-dir to validate local listing metadata.");
    return;
  }
  auto listings = release::ParseListingsDir(c, dir);
  // An interrupted read gives no verdict: the report is not printed.
  if (c.Err()) return;
  if (!listings.ok()) {
    add(report, "local-listings-unreadable", "metadata", validation::kStateBlocking,
        textx::Sprintf("Local listings could not be parsed: %v", listings.error().Message()),
        "Fix the metadata directory structure and required text files.");
    return;
  }
  add(report, "local-listings-found", "metadata", validation::kStateInfo,
      textx::Sprintf("Found local listing data for %d locale(s).", static_cast<int64_t>(listings->size())), "",
      Details{{"localeCount", jsonx::Value::Int(static_cast<int64_t>(listings->size()))},
              {"path", jsonx::Value::String(dir)}});
  for (const auto& [locale, data] : *listings) {  // sorted by locale
    if (rootfs::CheckPiece(c)) return;
    const validation::ListingFields fields{{"title", data.Title},
                                           {"short_description", data.ShortDescription},
                                           {"full_description", data.FullDescription},
                                           {"video", data.Video}};
    for (const auto& r : validation::ValidateRequiredListingFields(locale, fields)) addResult(report, "metadata", r);
    addResult(report, "metadata", validation::ValidateTitle(locale, data.Title));
    addResult(report, "metadata", validation::ValidateShortDescription(locale, data.ShortDescription));
    addResult(report, "metadata", validation::ValidateFullDescription(locale, data.FullDescription));
    for (const auto& r : validation::ValidateListingQuality(locale, fields)) addResult(report, "metadata", r);
  }
}

void addLocalScreenshotChecks(const ctx::Context& c, ReadinessReport& report, const ReadinessOptions& o) {
  const std::string dir = trim(o.ScreenshotsDir);
  if (!dir.empty()) {
    auto shots = release::ParseScreenshotsDir(c, dir);
    if (c.Err()) return;
    if (!shots.ok()) {
      add(report, "local-screenshots-unreadable", "media", validation::kStateBlocking,
          textx::Sprintf("Local screenshots could not be parsed: %v", shots.error().Message()),
          "Fix the screenshots directory structure before publishing.");
      return;
    }
    for (const auto& [locale, types] : *shots) {  // locales and types sorted
      for (const auto& [type, files] : types) {
        const auto n = static_cast<int64_t>(files.size());
        ReadinessCheck check{.ID = "local-screenshots-count",
                             .Section = "media",
                             .Locale = locale,
                             .Field = type,
                             .Details = {{"path", jsonx::Value::String(dir)}, {"count", jsonx::Value::Int(n)}}};
        if (n == 1) {
          check.State = validation::kStateWarning;
          check.Message = textx::Sprintf("%s has only %d %s file(s).", locale, n, type);
          check.Remediation = textx::Sprintf("Provide at least %d screenshots for %s.", 2, type);
        } else if (n <= preflight::kMaxScreenshotsPerKind) {
          check.State = validation::kStateInfo;
          check.Message = textx::Sprintf("%s has %d %s file(s).", locale, n, type);
        } else {
          check.State = validation::kStateBlocking;
          check.Message = textx::Sprintf("%s has %d %s file(s), above the supported maximum.", locale, n, type);
          check.Remediation =
              textx::Sprintf("Reduce %s to %d files or fewer.", type, preflight::kMaxScreenshotsPerKind);
        }
        report.AddCheck(std::move(check));
      }
    }
    return;
  }
  if (const std::string metadata = trim(o.Dir); !metadata.empty()) {
    const auto result = validateScreenshots(c, metadata, "");
    if (!result.ok()) return;  // only an ended run stops it: the report is not printed
    addValidationResultChecks(report, "media", &*result);
    return;
  }
  add(report, "local-screenshots-skipped", "media", validation::kStateInfo,
      "No local screenshots directory was provided.",
      "Provide --screenshots-dir or a metadata directory to validate local store media.");
}

void addReleaseNotesChecks(ReadinessReport& report, const std::string& input) {
  if (textx::TrimSpace(input).empty()) {
    add(report, "release-notes-not-provided", "release", validation::kStateWarning,
        "No local release notes were provided.",
        "Provide --release-notes so this release can be validated before publishing.");
    return;
  }
  auto notes = release::ParseReleaseNotes(input);
  if (!notes.ok()) {
    add(report, "release-notes-invalid", "release", validation::kStateBlocking,
        textx::Sprintf("Release notes could not be parsed: %v", notes.error().Message()),
        "Fix the --release-notes input or referenced file.");
    return;
  }
  add(report, "release-notes-found", "release", validation::kStateInfo,
      textx::Sprintf("Found release notes for %d locale(s).", static_cast<int64_t>(notes->size())));
  for (const release::ReleaseNote& n : *notes) {
    addResult(report, "release", validation::ValidateReleaseNotes(n.Language, n.Text));
  }
}

// The first release whose status is one of the four a track shows as active.
const jsonx::Value* activeReleaseForTrack(const jsonx::Value& track) {
  const jsonx::Value* releases = track.Find("releases");
  if (!releases || !releases->is_array()) return nullptr;
  for (const jsonx::Value& r : releases->items()) {
    const jsonx::Value* status = r.Find("status");
    if (!status || !status->is_string()) continue;
    const std::string& s = status->string_value();
    if (s == "draft" || s == "halted" || s == "completed" || s == "inProgress") return &r;
  }
  return nullptr;
}

std::string textMember(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value* m = v.Find(key);
  return m && m->is_string() ? m->string_value() : std::string();
}

// The list member of an API answer; an absent member is an empty list.
jsonx::Value listMember(const jsonx::Value& answer, std::string_view key) {
  const jsonx::Value* m = answer.Find(key);
  return m && m->is_array() ? *m : jsonx::Value::EmptyArray();
}

void addRemoteChecks(const ctx::Context& c, ReadinessReport& report, const ReadinessOptions& o) {
  auto state = fetchRemoteReadinessState(c, o.Package, normalizedTrack(o.Track));
  if (!state.ok()) {
    // A dry run opens no edit to read through: the Play state was not read, and that blocks
    // nothing, as with --offline.
    if (errs::As<leaf::DryRunEditError>(state.error())) {
      add(report, "remote-checks-dry-run", "remote", validation::kStateInfo,
          textx::Sprintf("Remote Play checks were not made: %s.", leaf::DryRunEditError::kReason),
          "Run without --dry-run to check the Play state.");
      return;
    }
    add(report, "remote-play-state-unavailable", "remote", validation::kStateBlocking,
        textx::Sprintf("Play state could not be fetched: %v", state.error().Message()),
        "Check Play credentials, package access, and network connectivity.");
    return;
  }
  add(report, "remote-play-state-fetched", "remote", validation::kStateInfo,
      textx::Sprintf("Fetched Play state for %d track(s) and %d listing(s).",
                     static_cast<int64_t>(state->Tracks.items().size()),
                     static_cast<int64_t>(state->Listings.items().size())));
  if (!state->TargetTrack) {
    add(report, "target-track-missing", "track", validation::kStateWarning,
        textx::Sprintf("Target track %q does not currently exist in Play state.", normalizedTrack(o.Track)),
        "Create the track or publish to an existing track before rollout.");
  } else {
    const std::string name = textMember(*state->TargetTrack, "track");
    const jsonx::Value* active = activeReleaseForTrack(*state->TargetTrack);
    if (!active) {
      add(report, "target-track-empty", "track", validation::kStateWarning,
          textx::Sprintf("Track %q has no active release.", name),
          "Upload an artifact and attach a release before publishing.");
    } else {
      const std::string status = textMember(*active, "status");
      jsonx::Value codes = jsonx::Value::EmptyArray();
      const jsonx::Value listed = listMember(*active, "versionCodes");
      for (const jsonx::Value& v : listed.items()) {
        codes.Append(v.is_number() ? jsonx::Value::String(v.number_text()) : v);
      }
      const jsonx::Value* fraction = active->Find("userFraction");
      std::string_view state_text = validation::kStateInfo;
      std::string remediation;
      if (status == "draft" || status == "halted") {
        state_text = validation::kStateWarning;
        remediation = "Resolve the halted or draft release state before shipping broadly.";
      } else if (status == "inProgress") {
        state_text = validation::kStateWarning;
        remediation = "Review staged rollout safety before treating this track as fully ready.";
      }
      add(report, "target-track-active-release", "track", state_text,
          textx::Sprintf("Track %q has an active release with status %q.", name, status), remediation,
          Details{{"versionCodes", std::move(codes)},
                  {"userFraction", fraction && fraction->is_number() ? *fraction : jsonx::Value::Int(0)}});
      if (textx::TrimSpace(o.ReleaseNotes).empty()) {
        const jsonx::Value notes = listMember(*active, "releaseNotes");
        if (notes.items().empty()) {
          add(report, "remote-release-notes-missing", "release", validation::kStateWarning,
              "The active remote release does not expose localized release notes.",
              "Provide --release-notes or update the release notes before publishing.");
        }
        for (const jsonx::Value& n : notes.items()) {
          addResult(report, "release",
                    validation::ValidateReleaseNotes(textMember(n, "language"), textMember(n, "text")));
        }
      }
    }
  }
  const size_t listings = state->Listings.items().size();
  if (listings > 0) {
    add(report, "remote-listings-found", "metadata", validation::kStateInfo,
        textx::Sprintf("Found %d remote Play listing(s).", static_cast<int64_t>(listings)));
  } else {
    add(report, "remote-listings-missing", "metadata", validation::kStateWarning,
        "No remote Play listings were found for this app.",
        "Create listings in Play Console or provide local metadata to be synced before release.");
  }
}

void addManualChecks(ReadinessReport& report) {
  add(report, "manual-data-safety", "manual", validation::kStateManual,
      "Data safety completeness cannot be fully verified from the current API surface.",
      "Confirm the Play Console data safety form is complete for this release.");
  add(report, "manual-policy-review", "manual", validation::kStateManual,
      "Policy review and Console-only release gates may still require manual confirmation.",
      "Review Play Console warnings, policy messages, and publishing state before rollout.");
}

errs::Result<remoteReadinessState> fetchRemote(const ctx::Context& c, const std::string& package,
                                               const std::string& track) {
  auto play = leaf::OpenPlay(c, package);
  if (!play.ok()) return play.error();
  remoteReadinessState state;
  errs::Error err = leaf::WithTemporaryEdit(c, *play, [&](const ctx::Context& ec, const std::string& edit_id) {
    auto tracks = leaf::Do(ec, *play, leaf::EditCall("androidpublisher.edits.tracks.list", *play, edit_id));
    if (!tracks.ok()) return tracks.error();
    auto listings = leaf::Do(ec, *play, leaf::EditCall("androidpublisher.edits.listings.list", *play, edit_id));
    if (!listings.ok()) return listings.error();
    state.Tracks = listMember(*tracks, "tracks");
    state.Listings = listMember(*listings, "listings");
    return errs::Error();
  });
  // A failed insert comes back as the API gave it, without the edit helper's prefix.
  if (const auto* insert = errs::As<leaf::EditCreateError>(err)) return insert->Err;
  if (err) return err;
  for (const jsonx::Value& t : state.Tracks.items()) {
    if (textMember(t, "track") == track) {
      state.TargetTrack = t;
      break;
    }
  }
  return state;
}

}  // namespace

std::function<errs::Result<remoteReadinessState>(const ctx::Context&, const std::string&, const std::string&)>
    fetchRemoteReadinessState = fetchRemote;

std::string normalizedTrack(const std::string& track) {
  std::string t = trim(track);
  return t.empty() ? "production" : t;
}

void addValidationResultChecks(ReadinessReport& report, const std::string& section, const ValidationResult* result) {
  if (!result) return;
  for (const std::string& e : result->Errors) {
    add(report, "legacy-validation-error", section, validation::kStateBlocking, e,
        "Fix the local validation error before publishing.");
  }
  for (const std::string& w : result->Warnings) {
    add(report, "legacy-validation-warning", section, validation::kStateWarning, w,
        "Review the warning before publishing.");
  }
  if (result->Valid) {
    add(report, "legacy-validation-passed", section, validation::kStateInfo,
        textx::Sprintf("%s checks passed.", section));
  }
}

errs::Result<validation::AppContentInventory> loadAppContentInventory(const ctx::Context& /*c*/,
                                                                      const std::string& input) {
  const std::string value = trim(input);
  std::string text = value;
  if (value.starts_with("@")) {
    const std::string path = trim(value.substr(1));
    if (path.empty()) return errs::New("invalid @file path");
    auto data = shared::ReadUserJSONFile(path);
    if (!data.ok()) return data.error();
    text = std::move(data).value();
  } else {
    auto typed = shared::UserJSONText(value, "JSON value", true);
    if (!typed.ok()) return typed.error();
    text = std::move(typed).value();
  }
  jsonx::Decoder decoder(text);
  auto first = decoder.Decode();
  if (!first.ok()) return first.error();
  auto inventory = validation::DecodeAppContentInventory(*first, jsonx::DecodePolicy::kStrict);
  if (!inventory.ok()) return inventory.error();
  auto second = decoder.Decode();
  if (second.ok()) return errs::New("unexpected trailing JSON value");
  if (!errs::Is(second.error(), jsonx::ErrEOF)) return second.error();
  return inventory;
}

void addAppContentChecks(const ctx::Context& c, ReadinessReport& report, const std::string& input) {
  if (textx::TrimSpace(input).empty()) {
    add(report, "app-content-inventory-not-provided", "app-content", validation::kStateWarning,
        "No offline app-content inventory was provided.",
        "Provide --app-content @app-content.json to inventory Console-only declarations.");
    return;
  }
  auto inventory = loadAppContentInventory(c, input);
  if (!inventory.ok()) {
    add(report, "app-content-inventory-invalid", "app-content", validation::kStateBlocking,
        textx::Sprintf("App-content inventory could not be loaded: %v", inventory.error().Message()),
        "Fix the JSON file and use only documented inventory fields.");
    return;
  }
  add(report, "app-content-inventory-loaded", "app-content", validation::kStateInfo,
      "Offline app-content inventory was loaded; no Console-only state was inferred.");
  for (const auto& r : validation::ValidateAppContent(*inventory)) addResult(report, "app-content", r);
}

ReadinessReport buildReadinessReport(const ctx::Context& c, const ReadinessOptions& options) {
  ReadinessReport report;
  report.PackageName = options.Package;
  report.Track = normalizedTrack(options.Track);
  report.Offline = options.Offline;
  report.Checks.emplace();
  addArtifactChecks(c, report, options);
  addLocalListingChecks(c, report, options);
  addLocalScreenshotChecks(c, report, options);
  addReleaseNotesChecks(report, options.ReleaseNotes);
  addAppContentChecks(c, report, options.AppContent);
  if (options.Offline) {
    add(report, "remote-checks-skipped", "remote", validation::kStateInfo,
        "Remote Play checks were explicitly skipped; no authentication or network call was made.");
  } else {
    addRemoteChecks(c, report, options);
  }
  addManualChecks(report);
  return report;
}

errs::Error runReadinessCommand(const ctx::Context& c, const ReadinessOptions& options) {
  const ReadinessReport report = BuildReadinessReport(c, options);
  // A report built after the run ended holds checks its end cut short: none is printed.
  if (auto err = c.Err()) return err;
  (void)runctx::Stderr(c)->Write(report.SummaryLine() + "\n");  // a progress line: its failure is not the result
  if (auto err = shared::PrintOutputContext(c, validation::ToJSON(report), options.Output, options.Pretty)) return err;
  return ReadinessGate(report, options.Strict, "validate");
}

errs::Error ReadinessGate(const validation::ReadinessReport& report, bool strict, std::string_view command,
                          std::string_view blocking) {
  if (report.Summary.Blocking > 0) {
    return errkind::NewReportedError(errs::Errorf("%s: found %d %s", command, report.Summary.Blocking, blocking));
  }
  if (strict && report.Summary.Warnings > 0) {
    return errkind::NewReportedError(
        errs::Errorf("%s: strict mode found %d warning(s)", command, report.Summary.Warnings));
  }
  return {};
}

}  // namespace vantor::cli::validate
