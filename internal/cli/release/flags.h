// The artifact flags of `release` and `publish track`: the same names, kinds and defaults
// (but for --track's), each command with help texts of its own, and the options of the
// release they describe.
#pragma once

#include <chrono>
#include <string>

#include "internal/cli/release/pipeline.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"

namespace vantor::cli::release {

// The help texts that differ between the two commands, and --track's default. --status,
// --poll-interval and --changes-not-sent-for-review read the same in both.
struct ArtifactFlagTexts {
  std::string TrackDefault;
  std::string Track;
  std::string Bundle;
  std::string APK;
  std::string ReleaseNotes;
  std::string Rollout;
  std::string VersionName;
  std::string Wait;
  std::string ListingsDir;
  std::string ScreenshotsDir;
  std::string SkipMetadata;
  std::string SkipScreenshots;
};

// The values of the artifact flags; the pointers belong to the command's flag set.
struct ArtifactFlags {
  std::string* Track = nullptr;
  std::string* Bundle = nullptr;
  std::string* APK = nullptr;
  std::string* ReleaseNotes = nullptr;
  double* Rollout = nullptr;
  std::string* Status = nullptr;
  std::string* VersionName = nullptr;
  bool* Wait = nullptr;
  std::chrono::nanoseconds* PollInterval = nullptr;
  bool* ChangesNotSentForReview = nullptr;
  std::string* ListingsDir = nullptr;
  std::string* ScreenshotsDir = nullptr;
  bool* SkipMetadata = nullptr;
  bool* SkipScreenshots = nullptr;

  // The checks of the artifact that need nothing opened, in order: exactly one of --bundle and
  // --apk ("either --bundle or --apk is required", "use either --bundle or --apk, not both"),
  // the rollout fraction (shared::ValidateRolloutFraction), then CheckInProgressRollout.
  errs::Error Check() const;

  // The release of the package to the track, every other option as typed.
  ReleaseOptions Options(std::string package, std::string track) const;
};

ArtifactFlags BindArtifactFlags(flag::FlagSet& fs, const ArtifactFlagTexts& texts);

}  // namespace vantor::cli::release
