#include "internal/cli/release/release.h"

#include <chrono>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/inputs.h"
#include "internal/cli/release/pipeline.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::release {

namespace {

constexpr const char* kLongHelp =
    "Create a complete release in one step. In order:\n"
    "\n"
    "  1. Check every local input: the bundle or APK, --listings-dir, --screenshots-dir and\n"
    "     --release-notes (nothing is sent when one of them is wrong).\n"
    "  2. Create an edit.\n"
    "  3. Update the store listings from --listings-dir, when given.\n"
    "  4. Compare the screenshots of --screenshots-dir with the ones already on Play, when given.\n"
    "  5. Upload the bundle or APK.\n"
    "  6. Upload the new screenshots.\n"
    "  7. Configure the track with the release, its notes and its rollout.\n"
    "  8. Validate and commit the edit.\n"
    "\n"
    "Release never deletes screenshots. A local screenshot whose SHA-256 equals an image\n"
    "already on Play is skipped, so the same release can run again. When a screenshot type\n"
    "would hold more than 8 images, release stops before uploading the bundle: remove old\n"
    "screenshots with \"vantor images delete\" or \"vantor images delete-all\" in a separate\n"
    "edit first.\n"
    "\n"
    "It replaces this sequence:\n"
    "  vantor edits create, vantor bundles upload, vantor listings update, vantor images upload,\n"
    "  vantor tracks update, vantor edits commit\n"
    "\n"
    "Examples:\n"
    "  vantor release --package com.example.app --track internal --bundle app.aab\n"
    "  vantor release --package com.example.app --track production --bundle app.aab \\\n"
    "    --release-notes \"Bug fixes\" --rollout 0.1 --listings-dir metadata --screenshots-dir shots --wait";

}  // namespace

command::CommandPtr ReleaseCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "release",
       .ShortUsage = "vantor release --package <name> --track <track> --bundle <path> [--release-notes <json>] "
                     "[--rollout <fraction>] [--wait]",
       .LongHelp = kLongHelp});
  flag::FlagSet& f = *l.Flags;
  std::string* track = f.String("track", "internal", "Target track (production, beta, alpha, internal)");
  std::string* bundle = f.String("bundle", "", "Path to .aab bundle file");
  std::string* apk = f.String("apk", "", "Path to .apk file (use --bundle or --apk, not both)");
  std::string* notes = f.String("release-notes", "", "Release notes: plain text (en-US), JSON array, or @file path");
  double* rollout = f.Float64("rollout", 1, "Staged rollout fraction (0.0-1.0, default: 1.0 for full rollout)");
  std::string* status = f.String("status", "completed", "Release status: draft, inProgress, halted, completed");
  std::string* version_name =
      f.String("version-name", "", "Version name (optional, defaults to versionName from bundle/apk)");
  bool* wait = f.Bool("wait", false, "Wait for processing to complete");
  std::chrono::nanoseconds* poll =
      f.Duration("poll-interval", std::chrono::seconds(10), "Polling interval when waiting");
  bool* not_for_review = f.Bool("changes-not-sent-for-review", false, "Changes not sent for review");
  std::string* listings_dir =
      f.String("listings-dir", "",
               "Path to listings metadata directory (locale/title.txt, short_description.txt, etc.); a missing file "
               "keeps the field, an empty file clears it");
  std::string* screenshots_dir =
      f.String("screenshots-dir", "",
               "Path to screenshots directory (locale/deviceType/files); skips screenshots already on Play and never "
               "deletes screenshots");
  bool* skip_metadata = f.Bool("skip-metadata", false, "Skip listings metadata update even if --listings-dir is set");
  bool* skip_screenshots =
      f.Bool("skip-screenshots", false, "Skip screenshot uploads even if --screenshots-dir is set");

  return leaf::Handle(cmd, l, [=](const ctx::Context& c) -> errs::Error {
    const bool has_bundle = !textx::TrimSpace(*bundle).empty(), has_apk = !textx::TrimSpace(*apk).empty();
    if (!has_bundle && !has_apk) return errs::New("either --bundle or --apk is required");
    if (has_bundle && has_apk) return errs::New("use either --bundle or --apk, not both");
    if (auto err = shared::ValidateRolloutFraction(*rollout)) return err;
    if (auto err = CheckInProgressRollout(*status, *rollout)) return err;
    if (!textx::TrimSpace(*listings_dir).empty() && !*skip_metadata) {
      if (auto parsed = ParseListingsDir(*listings_dir); !parsed.ok()) {
        return errs::Errorf("--listings-dir: %w", parsed.error());
      }
    }
    if (!textx::TrimSpace(*screenshots_dir).empty() && !*skip_screenshots) {
      if (auto parsed = ParseScreenshotsDir(*screenshots_dir); !parsed.ok()) {
        return errs::Errorf("--screenshots-dir: %w", parsed.error());
      }
    }
    if (!textx::TrimSpace(*notes).empty()) {
      if (auto parsed = ParseReleaseNotes(*notes); !parsed.ok()) {
        return errs::Errorf("--release-notes: %w", parsed.error());
      }
    }
    auto result = Execute(c, ReleaseOptions{.Package = *l.Package,
                                            .Track = *track,
                                            .Bundle = *bundle,
                                            .APK = *apk,
                                            .ReleaseNotes = *notes,
                                            .Rollout = *rollout,
                                            .Status = *status,
                                            .VersionName = *version_name,
                                            .Wait = *wait,
                                            .PollInterval = *poll,
                                            .ChangesNotSentForReview = *not_for_review,
                                            .ListingsDir = *listings_dir,
                                            .ScreenshotsDir = *screenshots_dir,
                                            .SkipMetadata = *skip_metadata,
                                            .SkipScreenshots = *skip_screenshots});
    if (!result.ok()) return result.error();
    return shared::PrintOutputContext(c, *result, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::release
