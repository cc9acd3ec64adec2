// The screenshots of a release against Play: the images already in the edit, the plan of
// which prepared files to upload (a file whose SHA-256 is already on Play, or that repeats an
// earlier file, is skipped, so the same release can run again) and its limits, checked before
// the artifact is uploaded, and the upload of the planned files. Nothing on Play is deleted.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/inputs.h"

namespace vantor::cli::release {

// The images of one locale and type in the edit.
struct remoteScreenshots {
  std::set<std::string> sums;  // lower-case SHA-256 digests; images without one are left out
  int count = 0;               // every listed image

  bool has(const std::string& digest) const { return sums.count(digest) != 0; }
  int len() const { return count; }
};

// What to upload (pointers into the prepared list, in its order) and how many were skipped.
struct screenshotPlan {
  std::vector<screenshotUpload*> uploads;
  int skipped = 0;
};

// The remote state of every key of the prepared uploads. Only locales with a listing in the
// edit are queried; the others count no image.
errs::Result<std::map<std::string, remoteScreenshots>> listRemoteScreenshots(
    const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
    const std::vector<screenshotUpload>& prepared);

// The plan, refused when a key would end with more than 8 images or (outside a dry run) a
// phone key with fewer than 2. Makes no request without prepared uploads, and reads no remote
// state in a dry run.
errs::Result<screenshotPlan> planScreenshotUploads(const ctx::Context& c, const leaf::Play& play,
                                                   const std::string& edit_id, std::vector<screenshotUpload>& prepared);

// Uploads the planned files in order, each under its own upload bound, closing each file after
// its upload whatever the outcome.
errs::Error uploadScreenshots(const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
                              const std::vector<screenshotUpload*>& planned);

// image/png, image/jpeg, or application/octet-stream, by the path's extension in any case.
std::string releaseImageContentType(const std::string& path);

}  // namespace vantor::cli::release
