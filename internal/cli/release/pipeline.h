// The release workflow: every local input checked and opened first, then one edit with the
// listing changes, the screenshot plan, the artifact and the new screenshots uploaded, one
// release on the track, validation and commit, and optionally a wait until the track shows the
// release. The `release` command is a thin handler around Execute; `publish track` runs the
// same Execute after its readiness gate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/inputs.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::release {

struct ReleaseOptions {
  std::string Package;       // resolved when blank
  std::string Track;         // sent as given
  std::string Bundle;        // blank when an APK is released
  std::string APK;           // blank when a bundle is released
  std::string ReleaseNotes;  // the release-notes input; blank for none
  double Rollout = 1;        // user fraction, 0 to 1
  std::string Status;        // sent as given, after the rule of ReleaseStatus
  std::string VersionName;   // blank for none
  bool Wait = false;
  std::chrono::nanoseconds PollInterval{0};
  bool ChangesNotSentForReview = false;
  std::string ListingsDir;     // blank for none
  std::string ScreenshotsDir;  // blank for none
  bool SkipMetadata = false;
  bool SkipScreenshots = false;
};

// The status a release goes out with and its user fraction (0: none sent): below a rollout
// of 1, "inProgress" takes the rollout as its fraction and "completed" becomes "inProgress"
// with it; every other case sends no fraction, and a fraction of 0 is not sent.
struct StatusAndFraction {
  std::string Status;
  double Fraction = 0;
};
StatusAndFraction ReleaseStatus(const std::string& status, double rollout);

// Refuses, before anything is opened or sent, a release that would go out as "inProgress"
// without a fraction strictly between 0 and 1 ("--rollout 0" with status completed, or
// "--status inProgress" with rollout 1), which the API refuses only after the upload:
// "an inProgress release needs --rollout strictly between 0 and 1". The last of the artifact
// checks (ArtifactFlags::Check) of `release` and `publish track`.
errs::Error CheckInProgressRollout(const std::string& status, double rollout);

// The workflow. The result, printed as a JSON object: editId, packageName, track,
// versionCode and status always; rolloutFraction when a fraction was sent; listingsUpdated
// (sorted locales) when listings were read; screenshotsUploaded and screenshotsSkipped when
// screenshots were read. A failure after the edit was created leaves it uncommitted.
//
// When the context carries a factory of Executor (runctx::ServiceFactory<Executor>, set on the
// Runtime's serviceFactories), Execute runs that executor instead: the way a test of a
// caller (publish track) puts a fake workflow behind it.
errs::Result<jsonx::Value> Execute(const ctx::Context& c, ReleaseOptions options);

// A replacement of the workflow.
struct Executor {
  std::function<errs::Result<jsonx::Value>(const ctx::Context&, ReleaseOptions)> Run;
};

// Patches the listing of each locale in order (present values sent even when empty, absent
// ones left out); the patched locales. A locale without a title (no title.txt in its
// directory below dir, or an empty one) is patched only when the edit has a listing for it,
// which the edit's listings, read first, say (outside a dry run, which has no edit to read):
// before any patch, "--listings-dir: <locale> has no listing on Google Play, and a new listing
// needs a title: <dir>/<locale>/title.txt is missing" (or "is empty"). A failure: "failed to
// update listing for <locale>" with the API hint; locales patched before it stay patched in
// the edit.
errs::Result<std::vector<std::string>> applyListings(const ctx::Context& c, const leaf::Play& play,
                                                     const std::string& edit_id, const std::string& dir,
                                                     const Listings& listings);

}  // namespace vantor::cli::release
