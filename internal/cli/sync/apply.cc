#include "internal/cli/sync/apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/plan.h"
#include "internal/cli/sync/scan.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/error.h"
#include "internal/googleapi/print.h"
#include "internal/hashx/sha256.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
#include "internal/playclient/service.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::cli::sync {

namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr mode_t kPrivateDir = 0700;

googleapi::Call listingCall(std::string_view method, const syncPlan& plan, const syncEffect& effect) {
  return googleapi::Call(method)
      .Path("packageName", plan.Package)
      .Path("editId", plan.EditID)
      .Path("language", effect.Locale);
}

googleapi::Call imagesCall(std::string_view method, const syncPlan& plan, const syncEffect& effect) {
  return listingCall(method, plan, effect).Path("imageType", effect.ImageType);
}

// The failure of a call through the plan's edit: what asking for the edit after a 404 gives
// (the edit gone, or not known to be there), else the call's failure wrapped with op.
errs::Error editCallFailure(const ctx::Context& c, const playclient::Service& svc, const syncPlan& plan, const char* op,
                            const errs::Error& err) {
  if (errs::Error stop = leaf::CheckEditAfter(c, svc.API, plan.Package, plan.EditID, err)) return stop;
  return googleapi::WrapGoogleAPIError(op, err);
}

bool isFinal(const receiptEffect& entry) { return entry.Status == kEffectApplied || entry.Status == kEffectReconciled; }

// An image effect may only upload one of the images the scan of the source found, under its
// own locale and type: a plan names its files by path, and a hand-made plan could otherwise
// send any file below the source directory whose hash its author knows.
errs::Error checkPlannedImages(const syncPlan& plan, const localSyncSnapshot& snapshot) {
  if (!plan.Effects) return {};
  auto key = [](const auto& x) { return std::tie(x.Locale, x.ImageType, x.RelativePath); };
  for (const syncEffect& effect : *plan.Effects) {
    if (effect.Kind != kImageUpload) continue;
    const auto& images = snapshot.Images;  // sorted by locale, type and path
    auto it = std::lower_bound(images.begin(), images.end(), effect,
                               [&](const localSyncImage& image, const syncEffect& e) { return key(image) < key(e); });
    if (it == images.end() || key(*it) != key(effect)) {
      return errs::Errorf("planned image %q is not an image of the sync source", effect.RelativePath);
    }
  }
  return {};
}

// The lock of one receipt: held from before the receipt is read until the apply returns.
errs::Result<rootfs::FileLock> lockReceipt(const std::string& receipt_path) {
  auto lock = rootfs::TryLockFile(receipt_path + ".lock", kPrivateFile, kPrivateDir);
  if (lock.ok()) return lock;
  if (errs::Is(lock.error(), rootfs::ErrLocked)) {
    return errs::Errorf("sync receipt %s is in use by another apply", receipt_path);
  }
  return errs::Errorf("lock sync receipt: %w", lock.error());
}

// The open image file checked against the plan: a non-empty regular file whose content has
// the planned hash. The file is left at its start, ready to be sent.
errs::Error checkImageContent(const ctx::Context& c, rootfs::File& file, const syncEffect& effect, int64_t* size) {
  const std::string& path = effect.RelativePath;
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0) {
    return errs::Errorf("inspect planned image %q: %w", path, errs::NewPathError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return errs::Errorf("planned image %q must be a regular file", path);
  if (st.st_size == 0) return errs::Errorf("planned image %q is empty", path);
  hashx::SHA256 h;
  if (auto err = readOpenInChunks(c, file, [&](std::string_view chunk) { h.Update(chunk); })) {
    return errs::Errorf("hash planned image %q: %w", path, err);
  }
  const std::string actual = h.HexSum();
  if (actual != effect.NewSHA256) {
    return errs::Errorf("planned image %q changed: fingerprint %s does not match %s", path, actual, effect.NewSHA256);
  }
  if (::lseek(file.Fd(), 0, SEEK_SET) != 0) {
    return errs::Errorf("rewind planned image %q: %w", path, errs::NewPathError("seek", path, errno));
  }
  *size = static_cast<int64_t>(st.st_size);
  return {};
}

}  // namespace

errs::Result<syncPlan> readAndValidateSyncPlan(runctx::Filesystem& fs, const std::string& path) {
  auto data = fs.ReadFile(path);
  if (!data.ok()) return errs::Errorf("read sync plan: %w", data.error());
  auto plan = decodePlanFile(*data);
  if (!plan.ok()) return errs::Errorf("decode sync plan: %w", plan.error());
  if (plan->Version != 1) return errs::Errorf("unsupported sync plan version %d", plan->Version);
  if (plan->Provider != "official-api" || plan->API != "android-publisher-v3") {
    return errs::Errorf("unsupported sync plan provider %q", plan->Provider);
  }
  for (const std::string* required : {&plan->Package, &plan->EditID, &plan->SourceDir}) {
    if (textx::TrimSpace(*required).empty()) return errs::New("sync plan target and source are required");
  }
  const std::string expected = planHash(*plan);
  if (plan->PlanHash != expected) {
    return errs::Errorf("sync plan hash mismatch: got %s, expected %s", plan->PlanHash, expected);
  }
  if (plan->Effects) {
    for (size_t i = 0; i < plan->Effects->size(); ++i) {
      const syncEffect& effect = (*plan->Effects)[i];
      if (effect.ID != effectID(effect)) return errs::Errorf("sync plan effect %d hash mismatch", i);
    }
  }
  return plan;
}

errs::Result<syncReceipt> loadOrCreateReceipt(runctx::Filesystem& fs, const std::string& path, const syncPlan& plan,
                                              bool beside_plan) {
  auto data = fs.ReadFile(path);
  if (!data.ok()) {
    if (errs::Is(data.error(), errs::ErrNotExist)) return newReceipt(plan, kReceiptIncomplete, kEffectPending);
    return errs::Errorf("read sync receipt: %w", data.error());
  }
  auto receipt = decodeReceiptFile(*data);
  if (!receipt.ok()) return errs::Errorf("decode sync receipt: %w", receipt.error());
  if (receipt->Version == 1 && receipt->PlanHash != plan.PlanHash && !receipt->PlanHash.empty()) {
    // sync plan keeps aside only the receipt beside the plan file it replaces.
    const std::string way_on = beside_plan
                                   ? "make the new plan again with sync plan, which keeps that receipt beside it"
                                   : textx::Sprintf(
                                         "move %s aside (sync plan keeps aside only the receipt beside the "
                                         "plan file) and apply again",
                                         path);
    return errs::Errorf(
        "sync receipt does not belong to plan %s: %s is the receipt of plan %s; give another "
        "--receipt-file, or %s",
        plan.PlanHash, path, receipt->PlanHash, way_on);
  }
  if (receipt->Version != 1 || receipt->Provider != plan.Provider || receipt->PlanHash != plan.PlanHash ||
      receipt->Package != plan.Package || receipt->EditID != plan.EditID) {
    return errs::Errorf("sync receipt does not belong to plan %s", plan.PlanHash);
  }
  // A receipt's list of entries is never null: written again, it shows [].
  if (!receipt->Effects) receipt->Effects.emplace();
  const size_t planned = plan.Effects ? plan.Effects->size() : 0;
  if (receipt->Effects->size() != planned) return errs::New("sync receipt effect count does not match plan");
  for (size_t i = 0; i < planned; ++i) {
    if ((*receipt->Effects)[i].ID != (*plan.Effects)[i].ID) {
      return errs::Errorf("sync receipt effect %d does not match plan", i);
    }
  }
  return receipt;
}

errs::Result<std::string> replacePlanKeepingReceipt(const std::string& receipt_path, const syncPlan& plan,
                                                    const std::function<errs::Error()>& write_plan) {
  struct stat st {};
  if (::lstat(receipt_path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      return errs::Errorf("inspect sync receipt: %w", errs::NewPathError("lstat", receipt_path, errno));
    }
    if (auto err = write_plan()) return err;
    return std::string();
  }
  // An apply of the receipt going on keeps it, and the plan it applies is not replaced under it.
  auto lock = lockReceipt(receipt_path);
  if (!lock.ok()) return lock.error();
  auto data = rootfs::ReadFile(receipt_path);
  if (!data.ok()) return errs::Errorf("read sync receipt: %w", data.error());
  auto receipt = decodeReceiptFile(*data);
  if (auto err = write_plan()) return err;
  // A receipt of the same plan is resumed; one that does not say which plan it is of stays
  // where it is, and an apply refuses it.
  if (!receipt.ok() || receipt->PlanHash.empty() || receipt->PlanHash == plan.PlanHash) return std::string();
  auto dir = rootfs::Open(pathx::Dir(receipt_path));
  if (!dir.ok()) return errs::Errorf("keep earlier sync receipt: %w", dir.error());
  const std::string base = pathx::Base(receipt_path);
  const std::string stem = textx::HasSuffix(base, ".json") ? base.substr(0, base.size() - 5) : base;
  for (int n = 1; n < 1000; ++n) {
    const std::string kept =
        stem + "." + receipt->PlanHash + (n == 1 ? std::string() : "." + std::to_string(n)) + ".json";
    auto there = dir->Lstat(kept);
    if (there.ok()) continue;  // an earlier receipt of that plan, kept as well
    if (!errs::Is(there.error(), errs::ErrNotExist)) return errs::Errorf("keep earlier sync receipt: %w", there.error());
    if (auto err = dir->Rename(base, kept)) return errs::Errorf("keep earlier sync receipt: %w", err);
    return pathx::Join(pathx::Dir(receipt_path), kept);
  }
  return errs::Errorf("keep earlier sync receipt: too many receipts of plan %s beside %s", receipt->PlanHash,
                      receipt_path);
}

errs::Error writeReceipt(runctx::Filesystem& fs, const std::string& path, const syncReceipt& receipt) {
  if (auto err = fs.AtomicWriteFile(path, encodeReceiptFile(receipt), kPrivateFile, kPrivateDir)) {
    return errs::Errorf("write sync receipt: %w", err);
  }
  return {};
}

errs::Result<std::string> applyListingEffect(const ctx::Context& c, const playclient::Service& svc,
                                             const syncPlan& plan, const syncEffect& effect) {
  auto [bounded, release] = config::ContextWithTimeout(c, svc.Cfg.get());
  iox::ScopeExit released(release);

  listingPayload current_payload;
  auto current = svc.API.Do(bounded, listingCall("androidpublisher.edits.listings.get", plan, effect));
  if (current.ok()) {
    current_payload = listingPayloadFromAPI(*current);
  } else if (!leaf::IsAPINotFound(current.error())) {
    return googleapi::WrapGoogleAPIError("read listing precondition", current.error());
  } else if (errs::Error stop = leaf::CheckEditAfter(bounded, svc.API, plan.Package, plan.EditID, current.error())) {
    return stop;
  }
  // Otherwise no listing for the locale yet: the empty listing the plan was made against.
  const std::string current_hash = listingHash(current_payload);
  if (current_hash == effect.NewSHA256) return std::string(kEffectReconciled);
  if (current_hash != effect.OldSHA256) {
    return errs::Errorf("listing %s changed remotely after planning: current fingerprint %s, expected %s",
                        effect.Locale, current_hash, effect.OldSHA256);
  }
  if (!effect.Listing) return errs::Errorf("listing effect %s has no desired listing", effect.ID);
  auto updated = svc.API.Do(bounded, listingCall("androidpublisher.edits.listings.update", plan, effect)
                                         .Body(googleapi::NormalizeResource(effect.Listing->apiListing())));
  if (!updated.ok()) return editCallFailure(bounded, svc, plan, "update store listing", updated.error());
  return std::string(kEffectApplied);
}

errs::Result<std::string> applyImageEffect(const ctx::Context& c, const playclient::Service& svc, const syncPlan& plan,
                                           const syncEffect& effect) {
  auto [bounded, release] = config::ContextWithUploadTimeout(c, svc.Cfg.get());
  iox::ScopeExit released(release);

  auto listed = svc.API.Do(bounded, imagesCall("androidpublisher.edits.images.list", plan, effect));
  if (!listed.ok()) return editCallFailure(bounded, svc, plan, "read image precondition", listed.error());
  const std::vector<std::string> remote = readRemoteImages(*listed).hashes;
  if (containsString(remote, effect.NewSHA256)) return std::string(kEffectReconciled);
  const std::string current = imageSetHash(remote);
  if (current != effect.OldSHA256) {
    return errs::Errorf("images %s/%s changed remotely after planning: current fingerprint %s, expected %s",
                        effect.Locale, effect.ImageType, current, effect.OldSHA256);
  }

  // The bytes sent are those of the file that was opened and hashed here, whatever happens
  // to the name meanwhile.
  auto root = rootfs::Open(plan.SourceDir);
  if (!root.ok()) return errs::Errorf("open sync source: %w", root.error());
  auto file = root->OpenRead(effect.RelativePath);
  if (!file.ok()) return errs::Errorf("open planned image %q: %w", effect.RelativePath, file.error());
  int64_t size = 0;
  if (auto err = checkImageContent(c, *file, effect, &size)) return err;
  auto content_type = checkImageFile(file->Fd(), effect.ImageType, effect.RelativePath);
  if (!content_type.ok()) return content_type.error();
  auto uploaded = svc.API.Upload(
      bounded, imagesCall("androidpublisher.edits.images.upload", plan, effect),
      googleapi::Media{.Path = pathx::Join(root->Path(), effect.RelativePath),
                       .Length = size,
                       .ContentType = *content_type,
                       .Fd = file->Fd(),
                       .WholeFile = true});
  if (!uploaded.ok()) return editCallFailure(bounded, svc, plan, "upload store image", uploaded.error());
  return std::string(kEffectApplied);
}

errs::Result<syncReceipt> applySyncPlan(const ctx::Context& c, const std::string& plan_path,
                                        const std::string& receipt_path) {
  // The filesystem is held, not only referred to: in a dry run it is made here and has no
  // other owner.
  const std::shared_ptr<runctx::Filesystem> fs_owner = runctx::FilesystemFrom(c);
  runctx::Filesystem& fs = *fs_owner;
  auto checked = readAndValidateSyncPlan(fs, plan_path);
  if (!checked.ok()) return checked.error();
  const syncPlan& plan = *checked;

  auto snapshot = scanSyncSource(c, plan.SourceDir);
  if (!snapshot.ok()) return snapshot.error();
  if (snapshot->Fingerprint != plan.SourceFingerprint) {
    return errs::Errorf("sync source changed after planning: fingerprint %s does not match plan %s; create a new plan",
                        snapshot->Fingerprint, plan.SourceFingerprint);
  }
  if (auto err = checkPlannedImages(plan, *snapshot)) return err;
  auto expiry = timex::ParseRFC3339(plan.ExpiresAt);
  if (!expiry.ok()) return errs::Errorf("sync plan has invalid expiry %q: %w", plan.ExpiresAt, expiry.error());
  if (!runctx::Now(c).Before(*expiry))
    return errs::Errorf("sync plan expired at %s; create a new plan", plan.ExpiresAt);

  if (runctx::IsDryRun(c)) {
    syncReceipt shown = newReceipt(plan, kReceiptDryRun, kEffectPlanned);
    // Each listing update names, as its plan effect does, the texts it would clear.
    for (size_t i = 0; i < shown.Effects->size(); ++i) {
      (*shown.Effects)[i].ClearedFields = (*plan.Effects)[i].ClearedFields;
    }
    return shown;
  }

  auto lock = lockReceipt(receipt_path);
  if (!lock.ok()) return lock.error();
  auto loaded = loadOrCreateReceipt(fs, receipt_path, plan, receipt_path == plan_path + ".receipt.json");
  if (!loaded.ok()) return loaded.error();
  syncReceipt receipt = std::move(loaded).value();
  if (receipt.Status == kReceiptComplete) return receipt;
  // What stopped an earlier apply is for that apply to say.
  receipt.Error.clear();
  // On disk before the first change is attempted.
  if (auto err = writeReceipt(fs, receipt_path, receipt)) return err;

  auto svc = playclient::NewService(c);
  if (!svc.ok()) return svc.error();
  const size_t count = plan.Effects ? plan.Effects->size() : 0;
  for (size_t i = 0; i < count; ++i) {
    receiptEffect& entry = (*receipt.Effects)[i];
    if (isFinal(entry)) continue;
    const syncEffect& effect = (*plan.Effects)[i];
    if (effect.Kind != kImageUpload && effect.Kind != kListingUpdate) {
      return errs::Errorf("unsupported sync effect kind %q", effect.Kind);
    }
    auto status = effect.Kind == kImageUpload ? applyImageEffect(c, **svc, plan, effect)
                                              : applyListingEffect(c, **svc, plan, effect);
    if (!status.ok()) {
      // Without its edit, or while it is not known to be there, the plan cannot be applied:
      // the receipt says why, and the effect, which met no change on the store, keeps its
      // status.
      if (leaf::StopsEditRoad(status.error())) {
        receipt.Error = status.error().Message();
      } else {
        entry.Status = kEffectConflict;
      }
      receipt.Status = kReceiptIncomplete;
      if (auto err = writeReceipt(fs, receipt_path, receipt)) return errs::Join({status.error(), err});
      return status.error();
    }
    entry.Status = std::move(status).value();
    entry.ResultSHA256 = effect.NewSHA256;
    if (auto err = writeReceipt(fs, receipt_path, receipt)) return err;
  }
  receipt.Status = kReceiptComplete;
  if (auto err = writeReceipt(fs, receipt_path, receipt)) return err;
  return receipt;
}

}  // namespace vantor::cli::sync
