#include "internal/cli/release/screenshots.h"

#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/sync/layout.h"
#include "internal/googleapi/actionable.h"
#include "internal/pathx/path.h"
#include "internal/preflight/metadata.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::release {

namespace {

constexpr const char* kTooManyMessage =
    "[%s] would have %d screenshots (%d already on Play, %d new); Play accepts at most %d. Release does not delete "
    "screenshots. Remove old screenshots with \"vantor images delete\" or \"vantor images delete-all\" in a separate "
    "edit, then run the release again";

}  // namespace

errs::Result<std::map<std::string, remoteScreenshots>> listRemoteScreenshots(
    const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
    const std::vector<screenshotUpload>& prepared) {
  auto listings = leaf::Do(c, play, leaf::EditCall("androidpublisher.edits.listings.list", play, edit_id));
  if (!listings.ok()) return googleapi::WrapGoogleAPIError("failed to list listings", listings.error());
  std::set<std::string> languages;
  for (const jsonx::Value& l : listings->Get("listings").items()) languages.insert(l.Get("language").string_value());

  std::map<std::string, remoteScreenshots> remote;
  for (const screenshotUpload& u : prepared) {
    const std::string key = u.key();
    if (remote.count(key) != 0) continue;
    remoteScreenshots& r = remote[key];
    if (languages.count(u.locale) == 0) continue;
    auto images = leaf::Do(c, play,
                           leaf::EditCall("androidpublisher.edits.images.list", play, edit_id)
                               .Path("language", u.locale)
                               .Path("imageType", u.imageType));
    if (!images.ok()) return googleapi::WrapGoogleAPIError("failed to list screenshots for " + key, images.error());
    for (const jsonx::Value& image : images->Get("images").items()) {
      ++r.count;
      std::string sum = textx::ToLower(textx::TrimSpace(image.Get("sha256").string_value()));
      if (!sum.empty()) r.sums.insert(std::move(sum));
    }
  }
  return remote;
}

errs::Result<screenshotPlan> planScreenshotUploads(const ctx::Context& c, const leaf::Play& play,
                                                   const std::string& edit_id,
                                                   std::vector<screenshotUpload>& prepared) {
  screenshotPlan plan;
  if (prepared.empty()) return plan;
  const bool dry_run = runctx::IsDryRun(c);
  std::map<std::string, remoteScreenshots> remote;
  if (dry_run) {
    shared::Progress(c, "[DRY RUN] Screenshots already on Play are not checked.\n");
  } else {
    auto listed = listRemoteScreenshots(c, play, edit_id, prepared);
    if (!listed.ok()) return listed.error();
    remote = std::move(*listed);
  }

  struct keyState {
    std::string key;
    std::string imageType;
    std::map<std::string, std::string> seen;  // digest -> base name of the first file with it
    int fresh = 0;
  };
  std::vector<keyState> keys;  // in order of first appearance
  for (screenshotUpload& u : prepared) {
    const std::string key = u.key();
    if (keys.empty() || keys.back().key != key) keys.push_back(keyState{key, u.imageType, {}, 0});
    keyState& k = keys.back();
    const std::string base = pathx::Base(u.path);
    if (remote[key].has(u.sha256)) {
      shared::Progress(c, textx::Sprintf("Screenshot already on Play, skipped: %s/%s\n", key, base));
      ++plan.skipped;
    } else if (auto it = k.seen.find(u.sha256); it != k.seen.end()) {
      shared::Progress(
          c, textx::Sprintf("Screenshot has the same content as %s, skipped: %s/%s\n", it->second, key, base));
      ++plan.skipped;
    } else {
      k.seen.emplace(u.sha256, base);
      ++k.fresh;
      plan.uploads.push_back(&u);
    }
  }

  for (const keyState& k : keys) {
    const int on_play = remote[k.key].len();
    const int total = on_play + k.fresh;
    if (total > preflight::kMaxScreenshotsPerKind) {
      return errs::Errorf(kTooManyMessage, k.key, total, on_play, k.fresh, preflight::kMaxScreenshotsPerKind);
    }
    if (!dry_run && k.imageType == "phoneScreenshots" && total < preflight::kMinPhoneScreenshots) {
      return errs::Errorf(
          "[%s] would have %d screenshot(s) (%d already on Play, %d new); Play requires at least 2 phone screenshots",
          k.key, total, on_play, k.fresh);
    }
  }
  return plan;
}

errs::Error uploadScreenshots(const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
                              const std::vector<screenshotUpload*>& planned) {
  for (screenshotUpload* u : planned) {
    const googleapi::Call call = leaf::EditCall("androidpublisher.edits.images.upload", play, edit_id)
                                     .Path("language", u->locale)
                                     .Path("imageType", u->imageType);
    errs::Error failure = leaf::WithBound(c, play.Cfg(), leaf::Bound::kUpload, [&](const ctx::Context& bc) {
      auto answer = play.API().Upload(
          bc, call,
          googleapi::Media{.Path = u->path,
                           .Length = u->file->Size(),
                           .ContentType = sync::imageUploadContentType(u->file->Fd(), releaseImageContentType(u->path)),
                           .Fd = u->file->Fd(),
                           .WholeFile = true});
      return answer.ok() ? errs::Error() : answer.error();
    });
    errs::Error closed = u->file->Close();
    u->file.reset();
    if (failure) return googleapi::WrapGoogleAPIError("failed to upload screenshot " + u->path, failure);
    if (closed) return errs::Errorf("close screenshot %s: %w", u->path, closed);
    shared::Progress(c, textx::Sprintf("Screenshot uploaded: %s/%s\n", u->key(), pathx::Base(u->path)));
  }
  return {};
}

std::string releaseImageContentType(const std::string& path) {
  const std::string ext = textx::ToLower(pathx::Ext(path));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace vantor::cli::release
