#include "internal/cli/release/release.h"

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/flags.h"
#include "internal/cli/release/inputs.h"
#include "internal/cli/release/pipeline.h"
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
  const ArtifactFlags f = BindArtifactFlags(
      *l.Flags,
      {.TrackDefault = "internal",
       .Track = "Target track (production, beta, alpha, internal)",
       .Bundle = "Path to .aab bundle file",
       .APK = "Path to .apk file (use --bundle or --apk, not both)",
       .ReleaseNotes = "Release notes: plain text (en-US), JSON array, or @file path",
       .Rollout = "Staged rollout fraction (0.0-1.0, default: 1.0 for full rollout)",
       .VersionName = "Version name (optional, defaults to versionName from bundle/apk)",
       .Wait = "Wait for processing to complete",
       .ListingsDir = "Path to listings metadata directory (locale/title.txt, short_description.txt, etc.); a missing "
                      "file keeps the field, an empty file clears it",
       .ScreenshotsDir = "Path to screenshots directory (locale/deviceType/files); skips screenshots already on Play "
                         "and never deletes screenshots",
       .SkipMetadata = "Skip listings metadata update even if --listings-dir is set",
       .SkipScreenshots = "Skip screenshot uploads even if --screenshots-dir is set"});

  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& c) -> errs::Error {
    if (auto err = f.Check()) return err;
    if (!textx::TrimSpace(*f.ListingsDir).empty() && !*f.SkipMetadata) {
      if (auto parsed = ParseListingsDir(c, *f.ListingsDir); !parsed.ok()) {
        return errs::Errorf("--listings-dir: %w", parsed.error());
      }
    }
    if (!textx::TrimSpace(*f.ScreenshotsDir).empty() && !*f.SkipScreenshots) {
      if (auto parsed = ParseScreenshotsDir(c, *f.ScreenshotsDir); !parsed.ok()) {
        return errs::Errorf("--screenshots-dir: %w", parsed.error());
      }
    }
    if (!textx::TrimSpace(*f.ReleaseNotes).empty()) {
      if (auto parsed = ParseReleaseNotes(*f.ReleaseNotes); !parsed.ok()) {
        return errs::Errorf("--release-notes: %w", parsed.error());
      }
    }
    auto result = Execute(c, f.Options(*l.Package, *f.Track));
    if (!result.ok()) return result.error();
    return shared::PrintOutputContext(c, *result, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::release
