#include "internal/cli/release/flags.h"

#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/textx/format.h"

namespace vantor::cli::release {

ArtifactFlags BindArtifactFlags(flag::FlagSet& fs, const ArtifactFlagTexts& texts) {
  ArtifactFlags f;
  f.Track = fs.String("track", texts.TrackDefault, texts.Track);
  f.Bundle = fs.String("bundle", "", texts.Bundle);
  f.APK = fs.String("apk", "", texts.APK);
  f.ReleaseNotes = fs.String("release-notes", "", texts.ReleaseNotes);
  f.Rollout = fs.Float64("rollout", 1, texts.Rollout);
  f.Status = fs.String("status", "completed", "Release status: draft, inProgress, halted, completed");
  f.VersionName = shared::UserTextFlag(fs, "version-name", "", texts.VersionName);
  f.Wait = fs.Bool("wait", false, texts.Wait);
  f.PollInterval = fs.Duration("poll-interval", std::chrono::seconds(10), "Polling interval when waiting");
  f.ChangesNotSentForReview = fs.Bool("changes-not-sent-for-review", false, "Changes not sent for review");
  f.ListingsDir = fs.String("listings-dir", "", texts.ListingsDir);
  f.ScreenshotsDir = fs.String("screenshots-dir", "", texts.ScreenshotsDir);
  f.SkipMetadata = fs.Bool("skip-metadata", false, texts.SkipMetadata);
  f.SkipScreenshots = fs.Bool("skip-screenshots", false, texts.SkipScreenshots);
  return f;
}

errs::Error ArtifactFlags::Check() const {
  const bool has_bundle = !textx::TrimSpace(*Bundle).empty(), has_apk = !textx::TrimSpace(*APK).empty();
  if (!has_bundle && !has_apk) return errs::New("either --bundle or --apk is required");
  if (has_bundle && has_apk) return errs::New("use either --bundle or --apk, not both");
  if (auto err = shared::ValidateRolloutFraction(*Rollout)) return err;
  return CheckInProgressRollout(*Status, *Rollout);
}

ReleaseOptions ArtifactFlags::Options(std::string package, std::string track) const {
  return ReleaseOptions{.Package = std::move(package),
                        .Track = std::move(track),
                        .Bundle = *Bundle,
                        .APK = *APK,
                        .ReleaseNotes = *ReleaseNotes,
                        .Rollout = *Rollout,
                        .Status = *Status,
                        .VersionName = *VersionName,
                        .Wait = *Wait,
                        .PollInterval = *PollInterval,
                        .ChangesNotSentForReview = *ChangesNotSentForReview,
                        .ListingsDir = *ListingsDir,
                        .ScreenshotsDir = *ScreenshotsDir,
                        .SkipMetadata = *SkipMetadata,
                        .SkipScreenshots = *SkipScreenshots};
}

}  // namespace vantor::cli::release
