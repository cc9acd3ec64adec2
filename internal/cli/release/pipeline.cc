#include "internal/cli/release/pipeline.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/edit.h"
#include "internal/cli/release/screenshots.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/shared/usage.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/records.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/runctx/service_factory.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::cli::release {

namespace {

// Closes the prepared screenshots on every way out of the workflow.
struct closeOnExit {
  std::vector<screenshotUpload>& uploads;
  ~closeOnExit() { closeScreenshotUploads(uploads); }
};

// The artifact of a release and the words that name it.
struct artifact {
  std::string path;   // trimmed: the file opened
  std::string given;  // as typed: the file named in the progress line
  bool bundle = true;

  std::string_view label() const { return bundle ? "bundle file" : "APK file"; }
  std::string_view noun() const { return bundle ? "bundle" : "APK"; }
  std::string_view noun_title() const { return bundle ? "Bundle" : "APK"; }
  std::string_view method() const {
    return bundle ? "androidpublisher.edits.bundles.upload" : "androidpublisher.edits.apks.upload";
  }
};

// The one release of the track body.
jsonx::Value trackBody(const ReleaseOptions& o, const StatusAndFraction& sent, int64_t version_code,
                       const std::vector<ReleaseNote>& notes) {
  jsonx::Value release = jsonx::Value::EmptyObject();
  release.AppendMember("status", sent.Status);
  release.AppendMember("versionCodes", jsonx::Value::EmptyArray().Append(std::to_string(version_code)));
  if (!textx::TrimSpace(o.VersionName).empty()) release.AppendMember("name", o.VersionName);
  if (sent.Fraction > 0) release.AppendMember("userFraction", sent.Fraction);
  if (!notes.empty()) {
    jsonx::Value texts = jsonx::Value::EmptyArray();
    for (const ReleaseNote& n : notes) {
      texts.Append(jsonx::Value::EmptyObject().AppendMember("language", n.Language).AppendMember("text", n.Text));
    }
    release.AppendMember("releaseNotes", std::move(texts));
  }
  jsonx::Value track = jsonx::Value::EmptyObject();
  track.AppendMember("track", o.Track);
  track.AppendMember("releases", jsonx::Value::EmptyArray().Append(std::move(release)));
  return apijson::Encode(track, {.Name = "Track"});
}

bool hasVersionCode(const jsonx::Value& release, const std::string& code) {
  const std::vector<std::string> codes = leaf::VersionCodeTexts(release);
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Polls the track until a release carries the version code: each poll one interval after the
// previous step, in an edit of its own that is deleted again. Ends only with the release
// found or the context's failure.
errs::Error waitForRelease(const ctx::Context& c, const leaf::Play& play, const std::string& track,
                           int64_t version_code, std::chrono::nanoseconds interval) {
  shared::Progress(c,
                   "Waiting for processing to complete (poll interval: " + timex::FormatDuration(interval) + ")...\n");
  const std::string code = std::to_string(version_code);
  for (;;) {
    if (interval > std::chrono::nanoseconds::zero()) {
      if (auto err = runctx::Sleep(c, std::chrono::duration_cast<ctx::Duration>(interval))) return err;
    } else if (auto err = c.Err()) {
      return err;
    }
    std::string status;
    bool found = false;
    errs::Error polled = leaf::WithBound(c, play.Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) {
      return leaf::WithTemporaryEdit(bc, play, [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
        auto got =
            leaf::Do(ec, play, leaf::EditCall("androidpublisher.edits.tracks.get", play, edit_id).Path("track", track));
        if (!got.ok()) return got.error();
        for (const jsonx::Value& release : got->Get("releases").items()) {
          if (hasVersionCode(release, code)) {
            status = release.Get("status").string_value();
            found = true;
            break;
          }
        }
        return errs::Error();
      });
    });
    if (c.Done()) return leaf::EndedFailure(c, polled);
    if (const auto* insert = errs::As<leaf::EditCreateError>(polled)) {
      shared::Progress(c, textx::Sprintf("Warning: failed to check status: %v\n", insert->Err.Message()));
    } else if (polled) {
      shared::Progress(c, textx::Sprintf("Warning: failed to get track status: %v\n", polled.Message()));
    }
    if (found) {
      shared::Progress(c, "Release is live with status: " + status + "\n");
      return {};
    }
    shared::Progress(c, ".");
  }
}

// The workflow itself.
errs::Result<jsonx::Value> execute(const ctx::Context& c, const ReleaseOptions& o) {
  // 1. The artifact.
  const std::string bundle = textx::TrimSpace(o.Bundle), apk = textx::TrimSpace(o.APK);
  if (bundle.empty() && apk.empty()) return errkind::UsageError("either --bundle or --apk is required");
  if (!bundle.empty() && !apk.empty()) return errkind::UsageError("use either --bundle or --apk, not both");
  const artifact art{bundle.empty() ? apk : bundle, bundle.empty() ? o.APK : o.Bundle, !bundle.empty()};
  // The wait polls the track through edits of its own, which a dry run cannot open.
  if (o.Wait) {
    if (auto err = leaf::RefuseOwnEditInDryRun(c, false)) return err;
  }

  // 2 and 3. The listings and the screenshots.
  const bool read_listings = !textx::TrimSpace(o.ListingsDir).empty() && !o.SkipMetadata;
  const bool read_screenshots = !textx::TrimSpace(o.ScreenshotsDir).empty() && !o.SkipScreenshots;
  Listings listings;
  if (read_listings) {
    auto parsed = ParseListingsDir(c, o.ListingsDir);
    if (!parsed.ok()) return errs::Errorf("--listings-dir: %w", parsed.error());
    listings = std::move(*parsed);
  }
  Screenshots screenshots;
  if (read_screenshots) {
    auto parsed = ParseScreenshotsDir(c, o.ScreenshotsDir);
    if (!parsed.ok()) return errs::Errorf("--screenshots-dir: %w", parsed.error());
    screenshots = std::move(*parsed);
  }
  std::vector<ReleaseNote> notes;
  if (!textx::TrimSpace(o.ReleaseNotes).empty()) {
    auto parsed = ParseReleaseNotes(o.ReleaseNotes);
    if (!parsed.ok()) return errs::Errorf("--release-notes: %w", parsed.error());
    notes = std::move(*parsed);
  }

  // 4. Every screenshot opened, checked and hashed; all closed whenever the workflow ends.
  auto prepared = openScreenshotUploads(c, o.ScreenshotsDir, read_screenshots ? &screenshots : nullptr);
  if (!prepared.ok()) return prepared.error();
  closeOnExit close_screenshots{*prepared};

  // 5. The artifact, open until the workflow ends.
  auto file = shared::OpenUploadFile(art.path, art.label());
  if (!file.ok()) return file.error();
  struct closeFile {
    std::shared_ptr<shared::UploadFile> f;
    ~closeFile() { (void)f->Close(); }
  } close_artifact{*file};

  // 6. The service and the package.
  auto play = leaf::OpenPlay(c, o.Package);
  if (!play.ok()) return play.error();

  const StatusAndFraction sent = ReleaseStatus(o.Status, o.Rollout);
  std::vector<std::string> patched;
  screenshotPlan plan;
  int64_t version_code = 0;

  // 7 to 15 in the workflow's own edit.
  auto steps = [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
    auto applied = applyListings(ec, *play, edit_id, o.ListingsDir, listings);
    if (!applied.ok()) return applied.error();
    patched = std::move(*applied);

    auto planned = planScreenshotUploads(ec, *play, edit_id, *prepared);
    if (!planned.ok()) return planned.error();
    plan = std::move(*planned);

    shared::Progress(ec, textx::Sprintf("Uploading %s: %s\n", art.noun(), art.given));
    errs::Error uploaded = leaf::WithBound(ec, play->Cfg(), leaf::Bound::kUpload, [&](const ctx::Context& bc) {
      auto answer = play->API().Upload(bc, leaf::EditCall(art.method(), *play, edit_id),
                                       googleapi::Media{.Path = art.path,
                                                        .Length = (*file)->Size(),
                                                        .ContentType = "application/octet-stream",
                                                        .Fd = (*file)->Fd(),
                                                        .WholeFile = true});
      if (!answer.ok())
        return googleapi::WrapGoogleAPIError(textx::Sprintf("failed to upload %s", art.noun()), answer.error());
      auto code = leaf::UploadedVersionCode(bc, *answer, art.noun());
      if (!code.ok()) return code.error();
      version_code = *code;
      return errs::Error();
    });
    if (uploaded) return uploaded;
    shared::Progress(ec, textx::Sprintf("%s uploaded: version code %d\n", art.noun_title(), version_code));

    if (auto err = uploadScreenshots(ec, *play, edit_id, plan.uploads)) return err;

    shared::Progress(ec, "Configuring track: " + o.Track + "\n");
    auto updated = leaf::Do(ec, *play,
                            leaf::EditCall("androidpublisher.edits.tracks.update", *play, edit_id)
                                .Path("track", o.Track)
                                .Body(trackBody(o, sent, version_code, notes)));
    if (!updated.ok()) return errs::Errorf("failed to update track: %w", updated.error());
    shared::Progress(ec, "Track configured\n");
    return {};
  };
  auto edit_id =
      leaf::RunOwnEdit(c, *play, steps, {.ChangesNotSentForReview = o.ChangesNotSentForReview, .Announce = true});
  if (!edit_id.ok()) return edit_id.error();

  // 16. The wait.
  if (o.Wait) {
    if (auto err = waitForRelease(c, *play, o.Track, version_code, o.PollInterval)) return err;
  }

  // 17. The result.
  jsonx::Value result = jsonx::Value::EmptyObject();
  result.AppendMember("editId", *edit_id);
  result.AppendMember("packageName", play->Package);
  result.AppendMember("track", o.Track);
  result.AppendMember("versionCode", version_code);
  result.AppendMember("status", sent.Status);
  if (sent.Fraction > 0 && sent.Fraction < 1) result.AppendMember("rolloutFraction", sent.Fraction);
  if (read_listings) {
    jsonx::Value locales = jsonx::Value::EmptyArray();
    std::sort(patched.begin(), patched.end());
    for (const std::string& l : patched) locales.Append(l);
    result.AppendMember("listingsUpdated", std::move(locales));
  }
  if (read_screenshots) {
    result.AppendMember("screenshotsUploaded", static_cast<int64_t>(plan.uploads.size()));
    result.AppendMember("screenshotsSkipped", static_cast<int64_t>(plan.skipped));
  }
  result.SortKeys();
  shared::SuggestGitHubStar(c);
  return result;
}

}  // namespace

StatusAndFraction ReleaseStatus(const std::string& status, double rollout) {
  StatusAndFraction out{status, 0};
  if (rollout < 1 && status == "inProgress") out.Fraction = rollout;
  if (rollout < 1 && status == "completed") out = {"inProgress", rollout};
  if (out.Fraction <= 0) out.Fraction = 0;
  return out;
}

errs::Error CheckInProgressRollout(const std::string& status, double rollout) {
  const StatusAndFraction sent = ReleaseStatus(status, rollout);
  if (sent.Status == "inProgress" && !(sent.Fraction > 0 && sent.Fraction < 1)) {
    return errs::New("an inProgress release needs --rollout strictly between 0 and 1");
  }
  return {};
}

errs::Result<std::vector<std::string>> applyListings(const ctx::Context& c, const leaf::Play& play,
                                                     const std::string& edit_id, const std::string& dir,
                                                     const Listings& listings) {
  const bool lacks_title =
      std::any_of(listings.begin(), listings.end(), [](const auto& entry) { return entry.second.Title.empty(); });
  if (lacks_title && !runctx::IsDryRun(c)) {
    auto answer = leaf::Do(c, play, leaf::EditCall("androidpublisher.edits.listings.list", play, edit_id));
    if (!answer.ok()) return googleapi::WrapGoogleAPIError("failed to list listings", answer.error());
    const std::map<std::string, sync::listingPayload> current =
        sync::listingPayloadsByLanguage(answer->Get("listings").items());
    // Every locale is checked before the first patch is sent.
    for (const auto& [locale, data] : listings) {
      if (auto err = sync::checkNewListingTitle(locale, pathx::Join({dir, locale, sync::kTitleFile}), data.TitlePresent,
                                                data.Title, current.contains(locale))) {
        return errs::Errorf("--listings-dir: %w", err);
      }
    }
  }
  // A dry run has no edit to read the store's listings from: a locale without a title is
  // shown as it would be sent, but not reported as updated, since the real run refuses it
  // when the store has no listing for it.
  std::set<std::string> unchecked;
  if (lacks_title && runctx::IsDryRun(c)) {
    std::vector<std::string> untitled;
    for (const auto& [locale, data] : listings) {
      if (data.Title.empty()) untitled.push_back(locale);
    }
    shared::Progress(c, sync::uncheckedNewListingsNotice(untitled));
    unchecked.insert(untitled.begin(), untitled.end());
  }
  std::vector<std::string> patched;
  for (const auto& [locale, data] : listings) {
    jsonx::Value listing = jsonx::Value::EmptyObject()
                               .AppendMember("title", data.Title)
                               .AppendMember("shortDescription", data.ShortDescription)
                               .AppendMember("fullDescription", data.FullDescription)
                               .AppendMember("video", data.Video);
    auto answer = leaf::Do(c, play,
                           leaf::EditCall("androidpublisher.edits.listings.patch", play, edit_id)
                               .Path("language", locale)
                               .Body(apijson::Encode(listing, {.Name = "Listing"}, data.forceSendFields())));
    if (!answer.ok()) return googleapi::WrapGoogleAPIError("failed to update listing for " + locale, answer.error());
    if (unchecked.contains(locale)) {
      shared::Progress(c, "[DRY RUN] Listing not checked: " + locale + "\n");
      continue;
    }
    shared::Progress(c, "Listing updated: " + locale + "\n");
    patched.push_back(locale);
  }
  return patched;
}

errs::Result<jsonx::Value> Execute(const ctx::Context& c, ReleaseOptions options) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Executor>(c)) {
    auto executor = (*factory)(c);
    if (!executor.ok()) return executor.error();
    return (*executor)->Run(c, std::move(options));
  }
  return execute(c, options);
}

}  // namespace vantor::cli::release
