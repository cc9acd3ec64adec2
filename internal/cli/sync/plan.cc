#include "internal/cli/sync/plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/sync/apply.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/scan.h"
#include "internal/config/resolve.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/actionable.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"
#include "internal/iox/scope.h"
#include "internal/playclient/service.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/timex/time.h"

namespace vantor::cli::sync {

namespace {

constexpr const char* kPlanLongHelp =
    "Create a deterministic listings and images synchronization plan.\n"
    "\n"
    "Compares the local metadata directory with the store listings and listing images of the\n"
    "edit and writes every change that would bring the store in line to the plan file, with the\n"
    "remote state each change depends on. Nothing is changed on Google Play. The plan deletes no\n"
    "locale and no image; a listing text without a file keeps its text on the store, and an empty\n"
    "file clears it (counted in destructiveCount and named in the effect's clearedFields).\n"
    "Symbolic links in the metadata directory are refused. A new plan that replaces one whose\n"
    "receipt lies beside the plan file keeps that receipt under a name with the replaced\n"
    "plan's hash, so the new plan is applied afresh.\n"
    "\n"
    "Example:\n"
    "  vantor sync plan --package com.example --edit EDIT_ID --dir ./metadata --plan-file sync-plan.json";

googleapi::Call editCall(std::string_view method, const std::string& package_name, const std::string& edit_id) {
  return googleapi::Call(method).Path("packageName", package_name).Path("editId", edit_id);
}

void insertSorted(std::vector<std::string>& sorted, std::string text) {
  sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), text), std::move(text));
}

// The SHA-1 of local images, for remote images that report no SHA-256. The file is read
// again, with both digests: should its SHA-256 no longer be the one the scan saw, there is
// no SHA-1 to compare, so the image is planned for upload and applying the plan finds the
// change.
class localSHA1 {
 public:
  explicit localSHA1(std::string source_dir) : dir_(std::move(source_dir)) {}

  errs::Result<std::optional<std::string>> Of(const ctx::Context& c, const localSyncImage& image) {
    if (!root_) {
      auto root = rootfs::Open(dir_);
      if (!root.ok()) return errs::Errorf("open metadata directory: %w", root.error());
      root_ = std::move(root).value();
    }
    hashx::SHA256 sha256;
    hashx::SHA1 sha1;
    if (auto err = hashImageFile(c, *root_, image.RelativePath, &sha256, &sha1)) return err;
    if (sha256.HexSum() != image.SHA256) return std::optional<std::string>();
    return std::optional<std::string>(sha1.HexSum());
  }

 private:
  std::string dir_;
  std::optional<rootfs::Root> root_;
};

class planner {
 public:
  planner(const ctx::Context& c, const googleapi::Client& api, const std::string& package_name,
          const std::string& edit_id, const localSyncSnapshot& snapshot)
      : c_(c), api_(api), package_(package_name), edit_(edit_id), snapshot_(snapshot), sha1_(snapshot.SourceDir) {}

  errs::Result<syncPlan> Run() {
    auto edit = api_.Do(c_, editCall("androidpublisher.edits.get", package_, edit_));
    if (leaf::EditGoneAnswer(edit_, edit)) return errs::Make<leaf::EditGoneError>(edit_);
    if (!edit.ok()) return googleapi::WrapGoogleAPIError("read edit expiry", edit.error());
    auto expiry = flag::ParseDecimalInt(textx::TrimSpace(edit->Get("expiryTimeSeconds").string_value()));
    if (!expiry.ok() || *expiry < 1) return errs::Errorf("edit %s did not return a valid expiry time", edit_);

    auto listings = api_.Do(c_, editCall("androidpublisher.edits.listings.list", package_, edit_));
    if (!listings.ok()) return readFailure("list remote store listings", listings.error());
    const std::map<std::string, listingPayload> remote = listingPayloadsByLanguage(listings->Get("listings").items());

    plan_.Version = 1;
    plan_.Provider = "official-api";
    plan_.API = "android-publisher-v3";
    plan_.Package = package_;
    plan_.EditID = edit_;
    plan_.SourceDir = snapshot_.SourceDir;
    plan_.SourceFingerprint = snapshot_.Fingerprint;
    plan_.ExpiresAt = timex::Time::FromUnix(*expiry).UTC().FormatRFC3339();
    plan_.CapabilityIDs = std::vector<std::string>{"app.store_listing", "app.store_media"};
    plan_.DestructiveCount = 0;

    for (const auto& [locale, local] : snapshot_.Listings) {
      auto it = remote.find(locale);
      const listingPayload current = it == remote.end() ? listingPayload{} : it->second;
      // A text without a file keeps the store's; an empty file clears the store's text.
      listingPayload desired = desiredListing(local, snapshot_.Present.at(locale), current);
      std::string old_hash = listingHash(current);
      std::string new_hash = listingHash(desired);
      if (old_hash == new_hash) continue;
      if (auto err = checkNewListingTitle(locale, joinRelative({locale, kTitleFile}),
                                          snapshot_.Present.at(locale)[0], desired.Title, it != remote.end())) {
        return err;
      }
      std::vector<std::string> cleared = clearedFields(desired, current);
      plan_.DestructiveCount += static_cast<int>(cleared.size());
      syncEffect e{.Kind = std::string(kListingUpdate),
                   .Locale = locale,
                   .OldSHA256 = std::move(old_hash),
                   .NewSHA256 = std::move(new_hash),
                   .Listing = std::move(desired),
                   .ClearedFields = std::move(cleared)};
      add(std::move(e));
    }

    const auto& images = snapshot_.Images;
    for (size_t begin = 0; begin < images.size();) {
      size_t end = begin + 1;
      while (end < images.size() && images[end].Locale == images[begin].Locale &&
             images[end].ImageType == images[begin].ImageType) {
        ++end;
      }
      if (auto err = planImages(begin, end)) return err;
      begin = end;
    }
    plan_.PlanHash = planHash(plan_);
    return std::move(plan_);
  }

 private:
  // The uploads of images[begin, end), one locale and type.
  errs::Error planImages(size_t begin, size_t end) {
    const localSyncImage& first = snapshot_.Images[begin];
    auto answer = api_.Do(c_, editCall("androidpublisher.edits.images.list", package_, edit_)
                                  .Path("language", first.Locale)
                                  .Path("imageType", first.ImageType));
    if (!answer.ok()) return readFailure("list remote store images", answer.error());
    remoteImages remote = readRemoteImages(*answer);
    for (size_t i = begin; i < end; ++i) {
      const localSyncImage& image = snapshot_.Images[i];
      if (containsString(remote.hashes, image.SHA256)) continue;
      if (!remote.sha1_only.empty()) {
        auto sha1 = sha1_.Of(c_, image);
        if (!sha1.ok()) return sha1.error();
        if (*sha1 && containsString(remote.sha1_only, **sha1)) continue;
      }
      add(syncEffect{.Kind = std::string(kImageUpload),
                     .Locale = image.Locale,
                     .ImageType = image.ImageType,
                     .RelativePath = image.RelativePath,
                     .OldSHA256 = imageSetHash(remote.hashes),
                     .NewSHA256 = image.SHA256});
      insertSorted(remote.hashes, image.SHA256);
    }
    return {};
  }

  // A failed read through the edit: the edit gone since it was read (asked for again after
  // a 404), else the read's failure wrapped with op.
  errs::Error readFailure(const char* op, const errs::Error& err) const {
    if (errs::Error stop = leaf::CheckEditAfter(c_, api_, package_, edit_, err)) return stop;
    return googleapi::WrapGoogleAPIError(op, err);
  }

  void add(syncEffect e) {
    e.ID = effectID(e);
    if (!plan_.Effects) plan_.Effects.emplace();
    plan_.Effects->push_back(std::move(e));
  }

  const ctx::Context& c_;
  const googleapi::Client& api_;
  const std::string& package_;
  const std::string& edit_;
  const localSyncSnapshot& snapshot_;
  localSHA1 sha1_;
  syncPlan plan_;
};

// A plan holds its paths as JSON text, which carries only UTF-8: a path with other bytes
// would come back from the plan file as another path (those bytes replaced) that no apply
// can open. Such a source is refused before anything is planned, naming the path.
errs::Error checkPathsAreText(const localSyncSnapshot& snapshot) {
  if (!textx::ValidUTF8(snapshot.SourceDir)) {
    return errs::Errorf("sync plan cannot record metadata directory %q: its path is not valid UTF-8",
                        snapshot.SourceDir);
  }
  for (const sourceRecord& record : snapshot.Records) {
    if (!textx::ValidUTF8(record.Path)) {
      return errs::Errorf("sync plan cannot record metadata file %q: its path is not valid UTF-8", record.Path);
    }
  }
  return {};
}

}  // namespace

remoteImages readRemoteImages(const jsonx::Value& answer) {
  remoteImages r;
  for (const jsonx::Value& image : answer.Get("images").items()) {
    std::string sha256 = textx::TrimSpace(image.Get("sha256").string_value());
    if (!sha256.empty()) {
      r.hashes.push_back(std::move(sha256));
      continue;
    }
    std::string sha1 = textx::TrimSpace(image.Get("sha1").string_value());
    if (sha1.empty()) continue;
    r.hashes.push_back(sha1);
    r.sha1_only.push_back(std::move(sha1));
  }
  std::sort(r.hashes.begin(), r.hashes.end());
  std::sort(r.sha1_only.begin(), r.sha1_only.end());
  return r;
}

bool containsString(const std::vector<std::string>& sorted, std::string_view text) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), text);
  return it != sorted.end() && *it == text;
}

errs::Result<syncPlan> createSyncPlan(const ctx::Context& c, const std::string& package_name,
                                      const std::string& edit_id, std::string_view dir) {
  auto snapshot = scanSyncSource(c, dir);
  if (!snapshot.ok()) return snapshot.error();
  if (auto err = checkPathsAreText(*snapshot)) return err;
  auto svc = playclient::NewService(c);
  if (!svc.ok()) return svc.error();
  // One time bound for every call of the planning.
  auto [bounded, release] = config::ContextWithTimeout(c, (*svc)->Cfg.get());
  iox::ScopeExit released(release);
  return planner(bounded, (*svc)->API, package_name, edit_id, *snapshot).Run();
}

errs::Error writePlan(runctx::Filesystem& fs, const std::string& path, const syncPlan& plan) {
  if (auto err = fs.AtomicWriteFile(path, encodePlanFile(plan), 0600, 0700)) {
    return errs::Errorf("write sync plan: %w", err);
  }
  return {};
}

command::CommandPtr PlanCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "sync plan",
                                 .ShortUsage = "vantor sync plan --package <name> --edit <id> --dir <path> --plan-file "
                                               "<path>",
                                 .ShortHelp = "Create a deterministic listings and images synchronization plan.",
                                 .LongHelp = kPlanLongHelp,
                                 .OutputUsage = kOutputUsage});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* dir = l.Flags->String("dir", "./metadata", "Fastlane-compatible metadata directory");
  std::string* plan_file = l.Flags->String("plan-file", "", "Path for the generated plan JSON");
  return leaf::Handle(cmd, l, [l = l, edit, dir, plan_file](const ctx::Context& c) -> errs::Error {
    // The package comes from the flag alone: a plan names exactly the app it was made for.
    if (auto err = leaf::CheckRequired({leaf::Text("package", l.Package), leaf::Text("edit", edit),
                                        leaf::Text("dir", dir), leaf::Text("plan-file", plan_file)})) {
      return err;
    }
    auto plan = createSyncPlan(c, *l.Package, *edit, *dir);
    if (!plan.ok()) return plan.error();
    // Written under --dry-run too: planning changes nothing remote. The receipt beside the
    // file, when it belongs to the plan replaced, is kept under a name of its own, and the new
    // plan gets a receipt of its own when applied.
    auto kept = replacePlanKeepingReceipt(*plan_file + ".receipt.json", *plan, [&] {
      return writePlan(*runctx::WritingFilesystemFrom(c), *plan_file, *plan);
    });
    if (!kept.ok()) return kept.error();
    if (!kept->empty()) {
      shared::Progressf(c, "Kept the receipt of the replaced plan as %s\n", *kept);
    }
    return shared::PrintOutputContext(c, *plan, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::sync
